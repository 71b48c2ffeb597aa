// CONTROL, the escape entry point (declared with the other device entry points in
// driver/entry_points.h): it starts and ends the document, advances the band and answers the
// host's questions about the page and the escapes it supports.
#pragma once
#include <cstdint>

// Escape numbers.
constexpr int16_t NEWFRAME = 1;
constexpr int16_t ABORTDOC = 2;
constexpr int16_t NEXTBAND = 3;
constexpr int16_t SETCOLORTABLE = 4;
constexpr int16_t QUERYESCSUPPORT = 8;
constexpr int16_t SETABORTPROC = 9;
constexpr int16_t STARTDOC = 10;
constexpr int16_t ENDDOC = 11;
constexpr int16_t GETPHYSPAGESIZE = 12;
constexpr int16_t GETPRINTINGOFFSET = 13;
constexpr int16_t GETSCALINGFACTOR = 14;
constexpr int16_t SETLINECAP = 21;
constexpr int16_t SETLINEJOIN = 22;
constexpr int16_t BANDINFO = 24;
constexpr int16_t GETVECTORPENSIZE = 26;
constexpr int16_t GETVECTORBRUSHSIZE = 27;
constexpr int16_t EXT_DEVICE_CAPS = 4099;
constexpr int16_t SET_BACKGROUND_COLOR = 4103;

// The name a document without one gets, in the spool queue and on its PJL JOB line.
constexpr char kDefaultDocumentName[] = "Lumivane";

// True for the escapes QUERYESCSUPPORT reports.
bool EscapeSupported(int16_t escape);
