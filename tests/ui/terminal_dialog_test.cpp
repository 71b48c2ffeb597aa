#include "app/terminal_dialog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "driver/entry_points.h"
#include "host/dialog.h"
#include "host/user.h"
#include "settings/settings_record.h"
#include "tests/support/test_env.h"
#include "ui/setup_dialog.h"
#include "ui/vordial.h"

namespace {

// A pseudo-terminal of 110 by 34 cells: the test types into the master side and collects what the
// dialog draws.
class Pty {
  public:
    Pty() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
        winsize ws{34, 110, 0, 0};
        ioctl(master_, TIOCSWINSZ, &ws);
        reader_ = std::thread([this] {
            char buf[4096];
            for (;;) {
                ssize_t n = read(master_, buf, sizeof buf);
                if (n <= 0) break;
                screen_.append(buf, size_t(n));
            }
        });
    }
    ~Pty() {
        CloseSlave();
        if (reader_.joinable()) reader_.join();
        if (master_ >= 0) close(master_);
    }
    bool ok() const { return master_ >= 0 && slave_ >= 0; }
    int slave() const { return slave_; }
    void Type(const std::string& keys) {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size()));
    }
    void CloseSlave() {
        if (slave_ >= 0) close(slave_);
        slave_ = -1;
    }
    // Everything drawn, once the terminal is closed.
    const std::string& Drawn() {
        CloseSlave();
        if (reader_.joinable()) reader_.join();
        return screen_;
    }

  private:
    int master_ = -1, slave_ = -1;
    std::thread reader_;
    std::string screen_;
};

class TerminalSetup : public ::testing::Test {
  protected:
    TerminalSetup() {
        InitSettings(&record_, "Quarrix Stamp");
        ValidateSettings(&record_, nullptr, 0, 1);
        CopyText(record_.PortName, sizeof record_.PortName, "LPT1:", kMaxPortName);
    }
    // Runs the setup dialog with a person typing `keys` at the terminal.
    int16_t Run(const std::string& keys) {
        TerminalDialogUser user(pty_.slave(), pty_.slave());
        EXPECT_TRUE(user.ready());
        pty_.Type(keys);
        ScopedDialogUser installed(user);
        SetupDialogParam param{&record_, 1};
        return DialogBoxIndirectParam(0, &VORDIAL, 0, DIALOGFN, reinterpret_cast<LPARAM>(&param));
    }
    TempDir dir_;
    std::string ini_ = dir_.file("win.ini");
    ScopedEnv env_{"STAMPQRX_WININI", ini_.c_str()};
    Pty pty_;
    DEVMODE record_;
};

const std::string kTab = "\t", kBackTab = "\x1b[Z", kEnd = "\x1b[F", kHome = "\x1b[H",
                  kLeft = "\x1b[D", kPageUp = "\x1b[5~", kDown = "\x1b[B";

std::string Times(const std::string& key, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += key;
    return s;
}

TEST_F(TerminalSetup, KeysChooseScrollTypeAndConfirm) {
    ASSERT_TRUE(pty_.ok());
    // Focus starts on "1200". Tab to "600" and choose it; on to the Horizontal field and replace
    // its text; on to the raster speed bar: Home, then PgUp at 1 and one step right; raster power
    // to its end. Enter anywhere but on a button presses OK.
    std::string keys = kTab + " " + Times(kTab, 4) + Times("\x7f", 5) + "12.5" + Times(kTab, 3) +
                       kHome + kPageUp + "\x1b[C" + kTab + kEnd + "\r";
    EXPECT_EQ(Run(keys), IDOK);
    EXPECT_EQ(record_.dmPrintQuality, 597);
    EXPECT_EQ(record_.dmPaperWidth, 3175);  // 12.5 in
    EXPECT_EQ(record_.RasterSpeed, 2);
    EXPECT_EQ(record_.RasterPower, 100);
    const std::string& drawn = pty_.Drawn();
    EXPECT_NE(drawn.find("Vorlan Stamp Quarrix Laser Setup"), std::string::npos);
    EXPECT_NE(drawn.find("Rate Automatic"), std::string::npos);
    EXPECT_NE(drawn.find("\x1b[?1049l"), std::string::npos);  // the screen is given back
}

TEST_F(TerminalSetup, MnemonicsSaveAPresetAndAboutShowsItsBox) {
    ASSERT_TRUE(pty_.ok());
    // Tab to the combo box (the 14th control that takes the focus), name a preset, Alt+S saves it.
    // Back to About, whose box Enter closes; Esc then cancels.
    std::string keys = Times(kTab, 13) + "Elm" + "\x1bs" + Times(kTab, 5) + " " + "\r" + "\x1b";
    EXPECT_EQ(Run(keys), IDCANCEL);
    const std::string& drawn = pty_.Drawn();
    EXPECT_NE(drawn.find("About Vorlan"), std::string::npos);
    EXPECT_NE(drawn.find("Version: 4.30"), std::string::npos);
    EXPECT_NE(ReadFileBytes(ini_).find("[Quarrix Stamp:Elm,LPT1]"), std::string::npos);
}

TEST_F(TerminalSetup, ComboBoxArrowsChooseItems) {
    ASSERT_TRUE(pty_.ok());
    WriteFileBytes(ini_,
                   "[Quarrix Stamp,LPT1]\nPresets=Oak\n[Quarrix "
                   "Stamp:Oak,LPT1]\nRasterPower=12\nPrintQuality=398\n");
    EXPECT_EQ(Run(Times(kTab, 13) + kDown + "\r"), IDOK);
    EXPECT_STREQ(record_.CurrentPreset, "Oak");
    EXPECT_EQ(record_.RasterPower, 12);
    EXPECT_EQ(record_.dmPrintQuality, 398);
}

TEST(TerminalUser, RefusesInputThatIsNoTerminal) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    {
        TerminalDialogUser user(fds[0], fds[1]);
        EXPECT_FALSE(user.ready());
    }
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
