/*
 * Turns job attributes given as text into the settings, preset, mirror and fence of a print
 * request, and turns stored numbers back into option text. VendorOptions builds the table the
 * other functions work from, so a range or keyword list is defined in one place.
 * TranslateJobValues walks the job's pairs, handles three standard attributes itself and passes
 * the vendor options other than the preset to OptionSetting, which picks a parser by kind.
 * Settings are collected aside and reach the request only after each has been tried on a scratch
 * record.
 */
#include "app/serve_options.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "settings/profile_settings.h"
#include "settings/settings_fields.h"

namespace {

// Accepts the text only when strtol consumed it to the end: "35" passes, "35%" and "" do not. A
// leading blank or sign still gets through, so callers check the range themselves.
bool ParseWhole(const std::string& text, long& value) {
    if (text.empty() || text.size() > 12) return false;
    // strtol reports overflow through errno and does not clear it on success, so a stale error
    // would reject a good number.
    errno = 0;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return !errno && end != text.c_str() && *end == '\0';
}

// Case is ignored, so "Yes" and "ON" count. The value is left untouched when no word matches.
bool ParseBoolean(const std::string& text, bool& value) {
    for (const char* yes : {"true", "yes", "on", "1"})
        if (!strcasecmp(text.c_str(), yes)) return value = true;
    for (const char* no : {"false", "no", "off", "0"})
        if (!strcasecmp(text.c_str(), no)) {
            value = false;
            return true;
        }
    return false;
}

// Keeps an error message to one line of bounded length: control characters, line breaks included,
// become '?', and text beyond 64 bytes is cut and ends in "...".
std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text.substr(0, 64)) out += (unsigned char)c < 0x20 ? '?' : c;
    return out + (text.size() > 64 ? "...'" : "'");
}

std::string KeywordList(const VendorOption& option) {
    std::string list;
    // For fence-mode this gives "auto, outline or bounds"; a single keyword stands alone.
    for (size_t i = 0; i < option.keywords.size(); ++i)
        list += (i ? i + 1 == option.keywords.size() ? " or " : ", " : "") + option.keywords[i];
    return list;
}

// "600dpi" or "600x600dpi": the resolution when both directions agree.
bool ParseResolution(const std::string& text, long& dpi) {
    // The length test comes first so that the subtraction of 3 cannot wrap around on short text.
    if (text.size() < 4 || text.compare(text.size() - 3, 3, "dpi")) return false;
    std::string body = text.substr(0, text.size() - 3);
    size_t x = body.find('x');
    long a, b;
    if (x == std::string::npos) return ParseWhole(body, dpi);
    // "600x600" splits at index 3 into 600 and 600; "600x300" is refused because only one figure
    // is passed on.
    if (!ParseWhole(body.substr(0, x), a) || !ParseWhole(body.substr(x + 1), b) || a != b)
        return false;
    dpi = a;
    return true;
}

}  // namespace

std::vector<VendorOption> VendorOptions(const std::vector<std::string>& presets) {
    std::vector<std::string> preset_names{"none"};
    preset_names.insert(preset_names.end(), presets.begin(), presets.end());
    auto setting = [](const char* name, OptionKind kind, const char* key,
                      std::vector<std::string> keywords = {}) {
        VendorOption o{name, kind, OptionTarget::kSetting, key, nullptr, 0, 1, std::move(keywords)};
        // A key without a table entry keeps the null field and the range 0 to 1 set above.
        if (const SettingField* f = FindSettingField(key)) {
            o.field = f->member;
            o.min = f->offer_min;
            o.max = f->offer_max;
        }
        return o;
    };
    // Keyword order is data here: a keyword's index becomes its number, so job-type "vector" is 1
    // and fence-mode "bounds" is 2. Inserting one in the middle would change what already stored
    // numbers mean.
    return {
        {"preset", OptionKind::kKeyword, OptionTarget::kPreset, nullptr, nullptr, 0, 0,
         preset_names},
        setting("job-type", OptionKind::kKeyword, kKeyJobType,
                {"raster", "vector", "raster-and-vector"}),
        setting("raster-power", OptionKind::kInteger, kKeyRasterPower),
        setting("raster-speed", OptionKind::kInteger, kKeyRasterSpeed),
        setting("vector-power", OptionKind::kInteger, kKeyVectorPower),
        setting("vector-speed", OptionKind::kInteger, kKeyVectorSpeed),
        setting("vector-rate", OptionKind::kInteger, kKeyVectorRate),
        setting("auto-rate", OptionKind::kBoolean, kKeyAutoRate),
        setting("auto-focus", OptionKind::kBoolean, kKeyAutoFocus),
        setting("shoulder-width", OptionKind::kInteger, kKeyStampShoulders),
        setting("widening", OptionKind::kInteger, kKeyStampBits),
        {"mirror", OptionKind::kBoolean, OptionTarget::kMirror, nullptr, nullptr, 0, 1, {}},
        {"fence-mode",
         OptionKind::kKeyword,
         OptionTarget::kFence,
         nullptr,
         nullptr,
         0,
         2,
         {"auto", "outline", "bounds"}},
    };
}

std::string OptionValueFromSetting(const VendorOption& option, int value) {
    switch (option.kind) {
        case OptionKind::kInteger:
            return value >= option.min && value <= option.max ? std::to_string(value) : "";
        case OptionKind::kBoolean:
            // On and off are the option's own two numbers. For mirror, 1 gives "true", 0 gives
            // "false" and 2 gives an empty string.
            return value == option.max ? "true" : value == option.min ? "false" : "";
        case OptionKind::kKeyword:
            return value >= 0 && size_t(value) < option.keywords.size() ? option.keywords[value]
                                                                        : "";
    }
    return "";
}

// Each kind reduces the text to a number and the shared tail formats it. The setting is written
// only on success, the error only on failure.
bool OptionSetting(const VendorOption& option, const std::string& text, std::string& setting,
                   std::string& error) {
    long number = 0;
    switch (option.kind) {
        case OptionKind::kInteger:
            if (!ParseWhole(text, number) || number < option.min || number > option.max) {
                error = std::string(option.name) + " must be a whole number from " +
                        std::to_string(option.min) + " to " + std::to_string(option.max) +
                        ", not " + Quoted(text);
                return false;
            }
            break;
        case OptionKind::kBoolean: {
            bool on;
            if (!ParseBoolean(text, on)) {
                error = std::string(option.name) + " must be true or false, not " + Quoted(text);
                return false;
            }
            number = on ? option.max : option.min;
            break;
        }
        case OptionKind::kKeyword: {
            size_t i = 0;
            while (i < option.keywords.size() && option.keywords[i] != text) ++i;
            if (i == option.keywords.size()) {
                error = std::string(option.name) + " must be " + KeywordList(option) + ", not " +
                        Quoted(text);
                return false;
            }
            number = long(i);
            break;
        }
    }
    // An option without a key, such as mirror or fence-mode, yields the bare number, which
    // TranslateJobValues reads back.
    setting = option.key ? std::string(option.key) + "=" + std::to_string(number)
                         : std::to_string(number);
    return true;
}

// Preset, mirror and fence are written as they are met, so after a false return the request may
// already hold some of them; its settings are then unchanged.
bool TranslateJobValues(const JobValues& values, const std::vector<VendorOption>& options,
                        PrintRequest& request, std::string& error) {
    std::string quality, resolution;
    std::vector<std::string> settings;
    for (const auto& [name, text] : values) {
        if (name == "print-quality") {
            if (text == "draft" || text == "3") {
                quality = "PrintQuality=150";
            } else if (text == "high" || text == "5") {
                quality = "PrintQuality=1200";
            } else if (text != "normal" && text != "4") {
                error = "print-quality must be draft, normal or high, not " + Quoted(text);
                return false;
            }
            continue;  // normal: the printer's stored resolution
        }
        if (name == "printer-resolution") {
            long dpi = 0;
            if (!ParseResolution(text, dpi) ||
                (dpi != 150 && dpi != 300 && dpi != 400 && dpi != 600 && dpi != 1200)) {
                error = "printer-resolution must be 150, 300, 600 or 1200 dpi, not " + Quoted(text);
                return false;
            }
            resolution = "PrintQuality=" + std::to_string(dpi);
            continue;
        }
        if (name == "piece-size") {
            size_t x = text.find('x');
            long w = 0, l = 0;
            // The limits keep the rounded result within a positive 16-bit number: (5 + 5) / 10 is
            // 1 and (327670 + 5) / 10 is 32767.
            if (x == std::string::npos || !ParseWhole(text.substr(0, x), w) ||
                !ParseWhole(text.substr(x + 1), l) || w < 5 || l < 5 || w > 327670 || l > 327670) {
                error = "the media size " + Quoted(text) + " is not a piece the engraver takes";
                return false;
            }
            // Hundredths to tenths of a millimetre, halves up.
            settings.push_back(std::string(kKeyPieceWidth) + "=" + std::to_string((w + 5) / 10));
            // A length of 2104 gives 210 and 2105 gives 211.
            settings.push_back(std::string(kKeyPieceLength) + "=" + std::to_string((l + 5) / 10));
            continue;
        }
        const VendorOption* option = nullptr;
        for (const VendorOption& o : options)
            if (name == o.name) option = &o;
        if (!option) continue;  // not one of ours; the server answers for the standard ones
        if (option->target == OptionTarget::kPreset) {
            // The print call checks the name against the printer's presets as they are now.
            request.preset = text == "none" ? "" : text;
            continue;
        }
        std::string setting;
        if (!OptionSetting(*option, text, setting, error)) return false;
        switch (option->target) {
            case OptionTarget::kSetting:
                settings.push_back(setting);
                break;
            case OptionTarget::kMirror:
                request.mirror = setting == "1";
                break;
            case OptionTarget::kFence:
                // The text is the bare keyword index from OptionSetting, 0 to 2, so stoi has a
                // number to read.
                request.fence = PrintRequest::Fence(std::stoi(setting));
                break;
            case OptionTarget::kPreset:
                break;
        }
    }
    // An explicit resolution wins over the quality it would otherwise come from.
    if (!quality.empty()) settings.push_back(quality);
    // High quality with 300dpi leaves "PrintQuality=1200" followed by "PrintQuality=300"; swapping
    // the two lines would reverse which one comes last.
    if (!resolution.empty()) settings.push_back(resolution);
    for (const std::string& s : settings) {
        // A fresh zeroed record each time checks every setting on its own, not in combination, and
        // the result is thrown away.
        DEVMODE scratch{};
        if (!ApplySetting(scratch, s, error)) return false;
    }
    request.settings.insert(request.settings.end(), settings.begin(), settings.end());
    return true;
}
