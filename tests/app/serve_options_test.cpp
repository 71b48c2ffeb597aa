// The printer server's job options: what a job may ask for and how it becomes the print call's
// request. The library does not check vendor values, so these checks are all a job gets.
#include "app/serve_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/devmode.h"

namespace {

// One accepted job and the request it must turn into. A row that leaves out the fence expects
// kAuto, so those rows also check that no other value changes the fence.
struct Case {
    JobValues values;
    std::vector<std::string> settings;  // expected, in order
    std::string preset;
    bool mirror;
    PrintRequest::Fence fence = PrintRequest::Fence::kAuto;
};

TEST(ServeOptions, JobValuesBecomeSettings) {
    // Several rows use the ends of a range: raster-power 0, raster-speed 100, widening 6,
    // shoulder-width 50, vector-rate 1. Preset none and mirror false give the same request as
    // naming nothing. In the piece-size row, 21000 hundredths become 2100 tenths and 29705 become
    // 2970.5, which rounds up to 2971.
    const Case cases[] = {
        {{}, {}, "", false},
        {{{"raster-power", "0"}, {"raster-speed", "100"}},
         {"RasterPower=0", "RasterSpeed=100"},
         "",
         false},
        {{{"job-type", "vector"}, {"auto-focus", "false"}, {"auto-rate", "true"}},
         {"JobType=1", "AutoFocus=0", "AutoRate=1"},
         "",
         false},
        {{{"widening", "6"}, {"shoulder-width", "50"}, {"vector-rate", "1"}},
         {"Stamp.Bits=6", "Stamp.Shoulders=50", "VectorRate=1"},
         "",
         false},
        {{{"mirror", "true"}, {"preset", "Rubber 2mm"}}, {}, "Rubber 2mm", true},
        {{{"preset", "none"}, {"mirror", "false"}}, {}, "", false},
        {{{"fence-mode", "bounds"}}, {}, "", false, PrintRequest::Fence::kBounds},
        {{{"fence-mode", "outline"}}, {}, "", false, PrintRequest::Fence::kOutline},
        // normal keeps the stored resolution; a resolution wins over the quality, in any order
        {{{"print-quality", "normal"}}, {}, "", false},
        {{{"print-quality", "draft"}}, {"PrintQuality=150"}, "", false},
        {{{"printer-resolution", "600dpi"}, {"print-quality", "high"}},
         {"PrintQuality=1200", "PrintQuality=600"},
         "",
         false},
        {{{"printer-resolution", "300x300dpi"}}, {"PrintQuality=300"}, "", false},
        // hundredths of a millimetre to tenths, halves up
        {{{"piece-size", "21000x29705"}}, {"PieceWidth=2100", "PieceLength=2971"}, "", false},
    };
    for (const Case& c : cases) {
        // A fresh request for each row, as settings left from the row before would make the
        // comparisons below fail.
        PrintRequest request;
        std::string error;
        // The preset list handed to VendorOptions holds the one name that the preset row asks for.
        ASSERT_TRUE(TranslateJobValues(c.values, VendorOptions({"Rubber 2mm"}), request, error))
            << error;
        // Order counts here. In the row with both resolution and quality, the quality's 1200 must
        // come before the resolution's 600 although the job names the resolution first, since the
        // later setting is the one that has to win.
        EXPECT_EQ(request.settings, c.settings);
        EXPECT_EQ(request.preset, c.preset);
        EXPECT_EQ(request.mirror, c.mirror);
        EXPECT_EQ(request.fence, c.fence);
    }
}

TEST(ServeOptions, WrongValuesAreRefusedWithOneLine) {
    // Each row holds a single wrong value, so the message can only be about that one. The numbers
    // test just past a limit (101, 51, 0 where 1 is the least), trailing text, an empty value and
    // a number too large for 32 bits. 'Vector' shows that words are matched with their case. A
    // width of 400000 hundredths would be a piece four metres wide.
    const std::pair<JobValues, std::string> cases[] = {
        {{{"raster-power", "101"}}, "raster-power must be a whole number from 0 to 100, not '101'"},
        {{{"raster-speed", "0"}}, "raster-speed must be a whole number from 1 to 100, not '0'"},
        {{{"vector-power", "-1"}}, "vector-power must be a whole number from 0 to 100, not '-1'"},
        {{{"vector-speed", "5x"}}, "vector-speed must be a whole number from 1 to 100, not '5x'"},
        {{{"vector-rate", ""}}, "vector-rate must be a whole number from 1 to 100, not ''"},
        {{{"widening", "99999999999999"}},
         "widening must be a whole number from 0 to 6, not '99999999999999'"},
        {{{"shoulder-width", "51"}},
         "shoulder-width must be a whole number from 1 to 50, not '51'"},
        {{{"shoulder-width", "0"}}, "shoulder-width must be a whole number from 1 to 50, not '0'"},
        {{{"fence-mode", "none"}}, "fence-mode must be auto, outline or bounds, not 'none'"},
        {{{"auto-focus", "maybe"}}, "auto-focus must be true or false, not 'maybe'"},
        {{{"job-type", "Vector"}},
         "job-type must be raster, vector or raster-and-vector, not 'Vector'"},
        {{{"print-quality", "best"}}, "print-quality must be draft, normal or high, not 'best'"},
        {{{"printer-resolution", "333dpi"}},
         "printer-resolution must be 150, 300, 600 or 1200 dpi, not '333dpi'"},
        {{{"printer-resolution", "600x300dpi"}},
         "printer-resolution must be 150, 300, 600 or 1200 dpi, not '600x300dpi'"},
        {{{"piece-size", "0x100"}}, "the media size '0x100' is not a piece the engraver takes"},
        {{{"piece-size", "400000x1000"}},
         "the media size '400000x1000' is not a piece the engraver takes"},
        // a control character in a value is not echoed into the job's message
        {{{"job-type", "a\nb"}}, "job-type must be raster, vector or raster-and-vector, not 'a?b'"},
    };
    for (const auto& [values, message] : cases) {
        PrintRequest request;
        std::string error;
        EXPECT_FALSE(TranslateJobValues(values, VendorOptions(), request, error));
        EXPECT_EQ(error, message);
        // A refused value must not leave a setting behind in the request.
        EXPECT_TRUE(request.settings.empty());
    }
}

// The web page shows a stored number as the option's value and stores the value back as the same
// number; every value the command's --set takes is offered, and only those.
TEST(ServeOptions, StoredValuesRoundTrip) {
    for (const VendorOption& o : VendorOptions()) {
        // Options with another target are not written as key=value into a DEVMODE, so the round
        // trip below has nothing to read back for them.
        if (o.target != OptionTarget::kSetting) continue;
        // The member pointer is dereferenced further down, so a missing one has to end the test
        // here.
        ASSERT_NE(o.field, nullptr) << o.name;
        std::string error;
        // One step outside either end must be refused by the command's own parser: for a range of
        // 0 to 100 that means -1 and 101. This keeps the option's range from being narrower than
        // what --set accepts.
        DEVMODE below{}, above{};
        EXPECT_FALSE(
            ApplySetting(below, std::string(o.key) + "=" + std::to_string(o.min - 1), error))
            << o.name;
        EXPECT_FALSE(
            ApplySetting(above, std::string(o.key) + "=" + std::to_string(o.max + 1), error))
            << o.name;
        // The walk goes from number to the page's text, from the text to a key=value setting, and
        // from the setting into a DEVMODE field, which must hold the starting number again. Trying
        // each value in the range also catches an option that offers more than --set takes.
        for (int v = o.min; v <= o.max; ++v) {
            std::string text = OptionValueFromSetting(o, v), setting, error;
            ASSERT_FALSE(text.empty()) << o.name << " " << v;
            ASSERT_TRUE(OptionSetting(o, text, setting, error)) << error;
            // The setting carries the number even where the page's text is a word, as with vector,
            // which becomes JobType=1.
            EXPECT_EQ(setting, std::string(o.key) + "=" + std::to_string(v));
            DEVMODE dm{};
            EXPECT_TRUE(ApplySetting(dm, setting, error)) << error;
            EXPECT_EQ(dm.*o.field, v) << o.name;
        }
        // Past the range the text is empty, which is why an empty text inside the range counts as
        // a failure above.
        EXPECT_EQ(OptionValueFromSetting(o, o.max + 1), "") << o.name;
    }
}

}  // namespace
