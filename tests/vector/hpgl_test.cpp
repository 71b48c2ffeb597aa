#include "vector/hpgl.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "host/memory.h"
#include "tests/support/test_env.h"
#include "tests/vector/vector_fixture.h"
#include "vector/order.h"

namespace {

using Pieces = std::vector<std::string>;

class HpglTest : public ::testing::Test {
  protected:
    PieceRecorder spool;
    TestDevice dev;
    void SetUp() override {
        dev->job = 1;
        dev->jobType = 2;
        dev->vectorPower = 50;
        dev->vectorSpeed = 50;
        dev->vectorRate = 30;
        dev->autoRate = 1;
        dev->pixelWidth = 2400;
        dev->pixelHeight = 3000;
    }
    // The ENDDOC sequence of the vector section.
    void WriteSection() {
        WriteVectorSetup(dev.get());
        FlushVerticals(dev.get());
        WriteCuts(dev.get());
    }
    Pieces Cuts() {
        spool.clear();
        FlushVerticals(dev.get());
        WriteCuts(dev.get());
        return spool.pieces();
    }
};

}  // namespace

TEST_F(HpglTest, CompleteSectionForOneRectangle) {
    CapturePolyline(dev.get(), Rectangle(10, 20, 110, 70));
    WriteSection();
    EXPECT_EQ(spool.pieces(), (Pieces{"\x1b*rC", "\x1b&y999R", "\x1b%1B", "IN;YP050;ZS050;",
                                      "IP0,0,2400,3000;SC;SP1;PA;", "YP050;ZS050;", "PU10,20;PD",
                                      "110,20", ",110,70", ",10,70", ",10,20"}));
    EXPECT_EQ(dev->vectors.penDown, 0);
    // The store is only read: the path is still there for DISABLE.
    EXPECT_EQ(ChildrenOf(&dev->vectors.store.root).size(), 1u);
}

TEST_F(HpglTest, SetupFollowsTheSettings) {
    struct Case {
        int16_t jobType, autoRate, rate, power, speed;
        Pieces expected;
    } cases[] = {
        {0,
         0,
         7,
         0,
         100,
         {"\x1b*rC", "\x1b&y007R", "\x1b%1B", "IN;YP000;ZS100;", "IP0,0,2400,3000;SC;SP1;PA;"}},
        {1,
         0,
         100,
         100,
         1,
         {"\x1b&y100R", "\x1b%1B", "IN;YP100;ZS001;", "IP0,0,2400,3000;SC;SP1;PA;"}},
        // A speed of 0 escaped validation: sent as it is in the set-up.
        {2,
         1,
         7,
         5,
         0,
         {"\x1b*rC", "\x1b&y999R", "\x1b%1B", "IN;YP005;ZS000;", "IP0,0,2400,3000;SC;SP1;PA;"}},
    };
    for (const Case& c : cases) {
        spool.clear();
        dev->jobType = c.jobType;
        dev->autoRate = c.autoRate;
        dev->vectorRate = c.rate;
        dev->vectorPower = c.power;
        dev->vectorSpeed = c.speed;
        WriteSection();  // nothing captured: no cut header, no pen moves
        EXPECT_EQ(spool.pieces(), c.expected) << "job type " << c.jobType;
    }
}

TEST_F(HpglTest, CutHeaderSendsSpeedZeroAsOne) {
    dev->vectorSpeed = 0;
    CapturePolyline(dev.get(), {{1, 2}, {3, 4}});
    EXPECT_EQ(Cuts(), (Pieces{"YP050;ZS001;", "PU1,2;PD", "3,4"}));
}

TEST_F(HpglTest, InnerOutlinesAreCutFirst) {
    CapturePolyline(dev.get(), Rectangle(0, 0, 100, 100));
    CapturePolyline(dev.get(), Rectangle(10, 10, 20, 20));  // drawn last, cut first
    CapturePolyline(dev.get(),
                    Rectangle(200, 5, 210, 15));  // a sibling higher up: cut first of the two
    EXPECT_EQ(Cuts(), (Pieces{"YP050;ZS050;", "PU10,10;PD", "20,10", ",20,20", ",10,20", ",10,10",
                              "PU0,0;PD", "100,0", ",100,100", ",0,100", ",0,0", "PU200,5;PD",
                              "210,5", ",210,15", ",200,15", ",200,5"}));
}

TEST_F(HpglTest, APathStartingAtThePenJoinsTheOpenList) {
    CapturePolyline(dev.get(), {{0, 0}, {10, 0}});
    CapturePolyline(dev.get(), {{10, 0}, {20, 10}});
    EXPECT_EQ(Cuts(), (Pieces{"YP050;ZS050;", "PU0,0;PD", "10,0", ",20,10"}));
}

TEST_F(HpglTest, SinglePointPathsAndVerticalSegments) {
    CapturePolyline(dev.get(), {{5, 5}, {5, 5}});  // a one-point closed path
    CapturePolyline(dev.get(), {{30, 6}, {40, 6}});
    // A vertical segment queued until ENDDOC goes in last, among its siblings by its box.
    VectorPath* v = StorePolyline(dev.get(), {{50, 0}, {50, 9}});
    ASSERT_NE(QueueVertical(dev.get(), v), nullptr);
    EXPECT_EQ(Cuts(),
              (Pieces{"YP050;ZS050;", "PU50,0;PD", "50,9", "PU5,5;PD", "PU30,6;PD", "40,6"}));
}

TEST_F(HpglTest, APathAcrossABlockBoundaryIsCutWhole) {
    // 2047 points of one long open path, then a triangle starting in the block's last entry.
    std::vector<POINT> filler;
    for (int i = 0; i < 2047; ++i) filler.push_back({int16_t(i), int16_t(2000 + (i & 1))});
    CapturePolyline(dev.get(), filler);
    VectorPath* tri = CapturePolyline(dev.get(), {{7, 8}, {9, 10}, {11, 8}, {7, 8}});
    ASSERT_EQ(tri->firstIndex, 2047);
    Pieces cuts = Cuts();
    ASSERT_EQ(cuts.size(), 1u + 4 + 2047);
    EXPECT_EQ(Pieces(cuts.begin() + 1, cuts.begin() + 5),
              (Pieces{"PU7,8;PD", "9,10", ",11,8", ",7,8"}));
    EXPECT_EQ(cuts[5], "PU0,2000;PD");
    EXPECT_EQ(cuts.back(), ",2046,2000");
}

// hp2xx reads the cut section as an independent HP-GL/2 interpreter.
TEST_F(HpglTest, AnIndependentReaderFindsTheSamePenMoves) {
    if (std::system("command -v hp2xx >/dev/null 2>&1") != 0) GTEST_SKIP() << "hp2xx not installed";
    CapturePolyline(dev.get(), Rectangle(10, 20, 110, 70));
    CapturePolyline(dev.get(), {{300, 300}, {400, 350}, {500, 300}});
    CapturePolyline(dev.get(), {{500, 300}, {600, 400}});  // joined to the previous list
    spool.clear();
    WriteVectorSetup(dev.get());
    WriteCuts(dev.get());
    // The HP-GL/2 part only: from the instruction after the enter escape.
    std::string bytes = spool.bytes();
    size_t start = bytes.find("\x1b%1B");
    ASSERT_NE(start, std::string::npos);
    TempDir dir;
    WriteFileBytes(dir.file("cut.hpgl"), bytes.substr(start + 4));
    std::string cmd = "cd '" + dir.path() +
                      "' && hp2xx -q -t -x 0 -y 0 -X 2400 -Y 3000 -m hpgl -f out.hpgl"
                      " cut.hpgl </dev/null >log.txt 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << ReadFileBytes(dir.file("log.txt"));
    std::string out = ReadFileBytes(dir.file("out.hpgl"));
    // Its normalised form is one "PU x,y;" or "PD x,y;" per vertex, in the same units.
    std::vector<std::string> moves;
    for (size_t i = 0; (i = out.find('P', i)) != std::string::npos; ++i) {
        if (i + 1 >= out.size() || (out[i + 1] != 'U' && out[i + 1] != 'D')) continue;
        size_t end = out.find(';', i);
        std::string args = out.substr(i + 2, end - i - 2);
        double x = 0, y = 0;
        if (std::sscanf(args.c_str(), "%lf,%lf", &x, &y) != 2) continue;
        moves.push_back(std::string(1, out[i + 1]) + std::to_string(int(x)) + "," +
                        std::to_string(int(y)));
    }
    EXPECT_EQ(moves, (std::vector<std::string>{"U10,20", "D110,20", "D110,70", "D10,70", "D10,20",
                                               "U300,300", "D400,350", "D500,300", "D600,400"}))
        << out;
}
