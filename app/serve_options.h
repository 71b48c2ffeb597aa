// The printer server's job options: which IPP attributes a job may carry for the engraver, what
// each accepts, and how a job's values become the print call's request. Kept free of the IPP
// library so that it can be checked on its own.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "print/print.h"

enum class OptionKind { kInteger, kBoolean, kKeyword };

// Where a vendor option goes in the request.
enum class OptionTarget { kSetting, kMirror, kPreset, kFence };

struct VendorOption {
    const char* name;  // the IPP attribute; "NAME-supported" and "NAME-default" on the printer
    OptionKind kind;
    OptionTarget target;
    const char* key;          // the profile key (kSetting)
    int16_t DEVMODE::*field;  // the record's field (kSetting)
    int min, max;  // kInteger: the accepted range; kBoolean: the profile's values for off, on
    std::vector<std::string> keywords;  // kKeyword: the values, in the order of their numbers
};

// The engraver's vendor options, in the order the web page shows them. The one list the server,
// its web page and its checks are built from; the ranges of those the profile stores come from the
// settings table. `presets` are the printer's preset names, offered after "none".
std::vector<VendorOption> VendorOptions(const std::vector<std::string>& presets = {});

// A job's attributes as text (ippAttributeString), by IPP name: the vendor options, plus
// "print-quality" (draft, normal, high), "printer-resolution" (600dpi or 600x600dpi) and
// "piece-size" (WIDTHxLENGTH in hundredths of a millimetre, from media or media-col).
using JobValues = std::vector<std::pair<std::string, std::string>>;

// Checks every value and fills the request's settings, preset and mirror. On a wrong value answers
// false and one line naming the attribute, its range and the value.
bool TranslateJobValues(const JobValues& values, const std::vector<VendorOption>& options,
                        PrintRequest& request, std::string& error);

// The text of a stored setting as its vendor option's value ("35", "true", "vector"), from the
// profile's number; empty when the number is not one the option offers.
std::string OptionValueFromSetting(const VendorOption& option, int value);

// The profile's Key=Value for a vendor option's value, checked; false with a one-line reason.
bool OptionSetting(const VendorOption& option, const std::string& text, std::string& setting,
                   std::string& error);

// The resolutions offered over IPP (the print call takes 400 dpi too, from the stored settings).
constexpr int kServeResolutions[] = {150, 300, 600, 1200};
