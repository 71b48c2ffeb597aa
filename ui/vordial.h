// The setup dialog template VORDIAL and the ids of its controls.
#pragma once
#include <cstdint>

#include "host/dialog.h"

enum VordialId : int16_t {
    IDC_RES_1200 = 4,
    IDC_RES_600 = 5,
    IDC_RES_400 = 6,
    IDC_RES_300 = 7,
    IDC_RES_150 = 8,
    IDC_WIDTH = 10,   // piece width, the "Horizontal" field
    IDC_LENGTH = 11,  // piece length, the "Vertical" field
    IDC_VECTOR_POWER = 24,
    IDC_VECTOR_SPEED = 25,
    IDC_RASTER_POWER = 26,
    IDC_RASTER_SPEED = 27,
    IDC_RATE = 41,
    IDC_RATE_MIN = 42,
    IDC_RASTER_SPEED_LABEL = 43,
    IDC_RASTER_POWER_LABEL = 44,
    IDC_VECTOR_SPEED_LABEL = 45,
    IDC_VECTOR_POWER_LABEL = 46,
    IDC_RATE_LABEL = 48,
    IDC_PRESETS = 52,
    IDC_ABOUT = 53,
    IDC_DELETE = 54,
    IDC_RATE_MAX = 55,
    IDC_SHOULDER_MIN = 221,
    IDC_SHOULDER_LABEL = 222,
    IDC_SHOULDER_MAX = 223,
    IDC_SHOULDER_LOW = 224,
    IDC_SHOULDER_HIGH = 225,
    IDC_SHOULDERS = 226,
    IDC_WIDENING_LABEL = 231,
    IDC_SAVE = 1003,
    IDC_WIDENING = 1011,
    IDC_AUTO_FOCUS = 1012,
    IDC_AUTO_RATE = 1013,
};

constexpr int16_t IDC_OK = 1;
constexpr int16_t IDC_CANCEL = 2;

extern const DialogTemplate VORDIAL;
