/*
 * Holds the setup dialog as constant data: one table with a row for each control, and one template
 * that adds the window's caption, style, font and size. Nothing runs here. Code reaches a control
 * by the id in its row, so the ids have to agree with those in VordialId. The style constants
 * combine the bits that controls of one kind share, and a row adds or clears bits where it
 * differs.
 */
#include "ui/vordial.h"

namespace {

// Part of every row's style. The row with id 1010 masks WS_VISIBLE out again, so that "mils" label
// starts hidden and appears only if code shows it.
constexpr uint32_t kChild = WS_CHILD | WS_VISIBLE;
constexpr uint32_t kGroupBox = kChild | BS_GROUPBOX;
constexpr uint32_t kLeft = kChild | SS_LEFT;
constexpr uint32_t kCentre = kChild | SS_CENTER;
constexpr uint32_t kRight = kChild | SS_RIGHT;
// Checking one of these clears the others in its group. A group runs from a row with WS_GROUP to
// the next such row, so the five resolution rows must stay together, with the flag on the first.
constexpr uint32_t kRadio = kChild | BS_AUTORADIOBUTTON | WS_TABSTOP;
constexpr uint32_t kCheck = kChild | BS_AUTOCHECKBOX | WS_TABSTOP;
constexpr uint32_t kEdit = kChild | ES_LEFT | WS_BORDER | WS_TABSTOP;
constexpr uint32_t kBar = kChild | SBS_HORZ | WS_TABSTOP;
// Without WS_TABSTOP the Tab key passes over the bar; the Shoulders and Widening bars use this.
constexpr uint32_t kBarNoTab = kChild | SBS_HORZ;
constexpr uint32_t kButton = kChild | BS_PUSHBUTTON | WS_TABSTOP;

// Each row gives id, class, text, style, then x, y, width and height in dialog units. Row order is
// also the Tab order: "Auto Focus" stands last, so Tab reaches it after "About" although it is
// drawn beneath "Rate Automatic". The combo box's height of 64 includes its dropped-down list.
const DialogItemTemplate kItems[] = {
    {47, "BUTTON", "Resolution", kGroupBox, 5, 1, 57, 74},
    {4, "BUTTON", "1200", kRadio | WS_GROUP, 13, 13, 36, 10},
    {5, "BUTTON", "600", kRadio, 13, 24, 26, 10},
    {6, "BUTTON", "400", kRadio, 13, 35, 41, 10},
    {7, "BUTTON", "300", kRadio, 13, 46, 41, 10},
    {8, "BUTTON", "150", kRadio, 13, 57, 41, 10},
    {1004, "BUTTON", "Piece Size", kGroupBox, 5, 82, 94, 51},
    {17, "STATIC", "Horizontal:", kLeft, 12, 97, 34, 8},
    {10, "EDIT", "", kEdit, 52, 96, 33, 12},
    {16, "STATIC", "Vertical:", kLeft, 12, 113, 26, 8},
    {11, "EDIT", "", kEdit, 52, 112, 33, 12},
    {1013, "BUTTON", "Rate Automatic", kCheck, 67, 5, 61, 10},
    {61, "BUTTON", "Raster", kGroupBox, 134, 1, 121, 56},
    {28, "STATIC", "Speed", kLeft, 146, 13, 22, 8},
    {27, "SCROLLBAR", "", kBar, 171, 11, 70, 10},
    {33, "STATIC", "1%", kLeft, 171, 22, 11, 8},
    {43, "STATIC", "50%", kCentre, 196, 22, 20, 8},
    {35, "STATIC", "100%", kRight, 222, 22, 19, 8},
    {29, "STATIC", "Power", kLeft, 146, 36, 22, 8},
    {26, "SCROLLBAR", "", kBar, 171, 34, 70, 10},
    {32, "STATIC", "0%", kLeft, 171, 45, 11, 8},
    {44, "STATIC", "50%", kCentre, 196, 45, 20, 8},
    {37, "STATIC", "100%", kRight, 222, 45, 19, 8},
    {62, "BUTTON", "Vector", kGroupBox, 134, 59, 121, 79},
    {30, "STATIC", "Speed", kLeft, 145, 71, 22, 8},
    {25, "SCROLLBAR", "", kBar, 170, 69, 70, 10},
    {39, "STATIC", "1%", kLeft, 170, 80, 11, 8},
    {45, "STATIC", "50%", kCentre, 196, 80, 20, 8},
    {38, "STATIC", "100%", kRight, 221, 80, 19, 8},
    {31, "STATIC", "Power", kLeft, 145, 94, 22, 8},
    {24, "SCROLLBAR", "", kBar, 170, 92, 70, 10},
    {34, "STATIC", "0%", kLeft, 170, 103, 11, 8},
    {46, "STATIC", "50%", kCentre, 196, 103, 20, 8},
    {36, "STATIC", "100%", kRight, 221, 103, 19, 8},
    {40, "STATIC", "Rate", kLeft, 145, 117, 22, 8},
    {41, "SCROLLBAR", "", kBar, 170, 115, 70, 10},
    {42, "STATIC", "1", kLeft, 170, 126, 11, 8},
    {48, "STATIC", "50", kCentre, 196, 126, 20, 8},
    {55, "STATIC", "100", kRight, 222, 126, 19, 8},
    {56, "BUTTON", "Configurations", kGroupBox, 5, 140, 115, 52},
    {52, "COMBOBOX", "", kChild | CBS_DROPDOWN | CBS_SORT | WS_VSCROLL | WS_TABSTOP, 14, 152, 96,
     64},
    {54, "BUTTON", "&Delete", kButton, 14, 172, 44, 14},
    {1003, "BUTTON", "&Save", kButton, 66, 172, 44, 14},
    {64, "BUTTON", "Shoulders", kGroupBox, 134, 140, 104, 52},
    {226, "SCROLLBAR", "", kBarNoTab, 142, 155, 88, 10},
    {221, "STATIC", "Min", kLeft, 142, 166, 14, 8},
    {224, "STATIC", "0", kCentre, 142, 175, 14, 8},
    {222, "STATIC", "25", kCentre, 177, 166, 18, 8},
    {1009, "STATIC", "mils", kCentre, 177, 175, 18, 8},
    {223, "STATIC", "Max", kRight, 216, 166, 14, 8},
    {225, "STATIC", "50", kCentre, 216, 175, 14, 8},
    {-1, "BUTTON", "Widening", kGroupBox, 244, 140, 74, 52},
    {1011, "SCROLLBAR", "", kBarNoTab, 249, 155, 64, 10},
    {227, "STATIC", "Min", kLeft, 249, 166, 14, 8},
    {230, "STATIC", "0", kCentre, 249, 175, 14, 8},
    {231, "STATIC", "3", kCentre, 272, 166, 18, 8},
    {1010, "STATIC", "mils", (kCentre & ~WS_VISIBLE), 272, 175, 18, 8},
    {228, "STATIC", "Max", kRight, 299, 166, 14, 8},
    {229, "STATIC", "6", kCentre, 299, 175, 14, 8},
    {1, "BUTTON", "OK", kChild | BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP, 266, 7, 50, 14},
    {2, "BUTTON", "Cancel", kButton, 266, 29, 50, 14},
    {53, "BUTTON", "About", kButton, 266, 51, 50, 14},
    {1012, "BUTTON", "Auto Focus", kCheck, 67, 15, 51, 10},
};

}  // namespace

// The included header's extern declaration gives this constant external linkage; a namespace-scope
// const would otherwise be local to its source. DS_SETFONT makes the font name and size count, and
// dialog units scale with that font, so changing it resizes the whole layout. The item count
// follows the table by itself.
const DialogTemplate VORDIAL{
    "VORDIAL",
    "Vorlan Stamp Quarrix Laser Setup",
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
    "MS Sans Serif",
    8,
    10,
    20,
    323,
    197,
    kItems,
    uint16_t(sizeof(kItems) / sizeof(kItems[0])),
};
