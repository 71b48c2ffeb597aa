/*
 * These tests run the settings command in-process against a temporary win.ini and check its exit
 * code and the text it prints. The fixture points STAMPQRX_WININI at that file, and Run passes the
 * arguments and hands back the captured output. A test that writes no ini file sees the built-in
 * defaults.
 */
#include "app/settings_cmd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/environment.h"
#include "tests/support/test_env.h"

namespace {

class SettingsCommand : public ::testing::Test {
  protected:
    SettingsCommand() { ClearEnvironmentStore(); }
    // args is taken by value because argv holds pointers into its strings, which must stay
    // writable and alive during the call. No program name is put in front, so argv[0] is the first
    // option.
    int Run(std::vector<std::string> args, std::string& out) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        testing::internal::CaptureStdout();
        int rc = RunSettings(int(argv.size()), argv.data());
        out = testing::internal::GetCapturedStdout();
        return rc;
    }
    // Declaration order matters here: ini_ is built from dir_, and env_ takes a pointer into ini_.
    TempDir dir_;
    std::string ini_ = dir_.file("win.ini");
    ScopedEnv env_{"STAMPQRX_WININI", ini_.c_str()};
};

TEST_F(SettingsCommand, ShowsTheDefaultPrinterRecordAndItsSection) {
    std::string out;
    ASSERT_EQ(Run({}, out), 0);
    EXPECT_NE(out.find("printer: Quarrix Stamp\n"), std::string::npos);
    EXPECT_NE(out.find("port:    LPT1:\n"), std::string::npos);
    EXPECT_NE(out.find("section: [Quarrix Stamp,LPT1]\n"), std::string::npos);
    EXPECT_NE(out.find("dmPrintQuality       58  149 (150 dpi)"), std::string::npos);
    EXPECT_NE(out.find("StampShoulders      374  25 (mils)"), std::string::npos);
    EXPECT_NE(out.find("\n[Quarrix Stamp,LPT1]\nPaperType=0\nPieceLength=3810\n"),
              std::string::npos);
}

TEST_F(SettingsCommand, FollowsTheDefaultPrinterAndPresets) {
    WriteFileBytes(
        ini_,
        "[windows]\ndevice=Engraver,STAMPQRX,FILE:\n[PrinterAliases]\nEngraver=Quarrix Stamp\n"
        "[Engraver,FILE]\nCurrentPreset=Wood\nPrintQuality=149\n"
        "[Engraver:Wood,FILE]\nPrintQuality=597\nPaperType=0\n");
    std::string out;
    ASSERT_EQ(Run({}, out), 0);
    EXPECT_NE(out.find("printer: Engraver\n"), std::string::npos);
    // CurrentPreset leads from the base section to [Engraver:Wood,FILE], so its 597 is shown
    // instead of the base section's 149.
    EXPECT_NE(out.find("section: [Engraver:Wood,FILE] (preset Wood of [Engraver,FILE])"),
              std::string::npos);
    EXPECT_NE(out.find("597 (600 dpi)"), std::string::npos);
    EXPECT_NE(out.find("\n[Engraver,FILE]\nCurrentPreset=Wood\n"), std::string::npos);

    // Both option spellings are covered, with the value as the next argument and after an equals
    // sign. The ini has no entry for Stranger, so the default Engraver stands in, and COM2: loses
    // its colon in the section name.
    ASSERT_EQ(Run({"--printer", "Stranger", "--port=COM2:"}, out), 0);
    EXPECT_NE(out.find("printer: Stranger (stands for Engraver)\n"), std::string::npos);
    EXPECT_NE(out.find("section: [Engraver,COM2]"), std::string::npos);
}

TEST_F(SettingsCommand, RefusesUnknownArguments) {
    std::string out;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run({"--bogus"}, out), 2);
    EXPECT_EQ(Run({"--printer"}, out), 2);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("usage: stampqrx settings"),
              std::string::npos);
}

}  // namespace
