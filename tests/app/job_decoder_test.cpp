// The job decoder against hand-built job byte strings.
#include "app/job_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace jobfile;

namespace {

// Kept apart from the text that follows it because a hex escape takes in every hex digit after it:
// "\x1bE" would be read as one number, 0x1BE, and not as ESC and a letter E.
const std::string E = "\x1b";

// A job as the driver writes it: header, set-up, the rows given, the vector section, the trailer.
struct JobText {
    // The parts are stored separately so that a test can work out the offset of a fault from their
    // sizes.
    std::string head, rows, vectors, tail;
    std::string bytes() const { return head + rows + vectors + tail; }
};

// Width and height go into both the raster set-up and the IP frame, so the two sections agree.
// Rows and cuts are inserted as given, unchecked, which lets the tests plant faults in them.
JobText MakeJob(int compression, const std::string& rows, const std::string& cuts, int width = 400,
                int height = 300) {
    JobText j;
    // Fixes the settings the tests expect back: auto-focus on, 600 dpi, power 50 and speed 50. It
    // ends with the raster start and the compression command, five bytes each while the
    // compression has one digit; a test below cuts off exactly these ten.
    j.head = E + "%-12345X" + "@PJL JOB NAME=Label \r\n" + E + "E" +
             "@PJL ENTER LANGUAGE=PCL \r\n" + E + "&y1A" + E + "&l0U" + E + "&l0Z" + E + "&u600D" +
             E + "*p0X" + E + "*p0Y" + E + "*t600R" + E + "*r0F" + E + "&y050P" + E + "&z050S" + E +
             "*r" + std::to_string(height) + "T" + E + "*r" + std::to_string(width) + "S" + E +
             "*r1A" + E + "*b" + std::to_string(compression) + "M";
    j.rows = rows;
    // Ends the raster, sets the vector rate and enters HP-GL/2. The cuts come last with nothing
    // after them, so their offset can be counted back from the end of this part.
    j.vectors = E + "*rC" + E + "&y999R" + E + "%1B" + "IN;YP050;ZS050;" + "IP0,0," +
                std::to_string(width) + "," + std::to_string(height) + ";SC;SP1;PA;" + cuts;
    // The space after the line end belongs to the trailer and is the last byte of the job.
    j.tail = E + "E" + E + "%-12345X" + "@PJL EOJ \r\n ";
    return j;
}

// A closed path, as the last pair repeats the PU position. Its sides are 100 + 50 + 100 + 50 = 300
// long.
const std::string kRectangleCut = "YP050;ZS050;PU10,20;PD110,20,110,70,10,70,10,20";

// Takes numbers because a string literal handed to std::string would stop at a zero byte, and zero
// is an ordinary power. Values above 127 keep their bit pattern.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

// For streams that must decode. A failure is recorded but the job is still returned, so callers
// assert the sizes before they index into it.
DecodedJob Decode(const std::string& bytes) {
    DecodedJob job;
    JobDecodeError error;
    EXPECT_TRUE(DecodeJob(bytes, job, error)) << FormatDecodeError(error);
    return job;
}

TEST(JobDecoder, ReadsHeaderSettingsAndRawRows) {
    // Part of the worked example: the span 50, 50, 50, 37, 29, 21, 13, 0, 0, 0 sent as raw bytes.
    std::string span = Bytes({50, 50, 50, 37, 29, 21, 13, 0, 0, 0});
    // Row 20 gets a span of ten bytes at column 10 and an empty one at column 100; row 21 is only
    // positioned. The number before W says how many raw bytes follow.
    std::string rows =
        E + "*p20Y" + E + "*p10X" + E + "*b10W" + span + E + "*p100X" + E + "*b0W" + E + "*p21Y";
    DecodedJob job = Decode(MakeJob(7, rows, kRectangleCut).bytes());

    EXPECT_EQ(job.job_name, "Label");
    EXPECT_EQ(job.language, "PCL");
    EXPECT_EQ(job.settings.auto_focus, 1);
    EXPECT_EQ(job.settings.raster_power, 50);
    EXPECT_EQ(job.settings.raster_speed, 50);
    EXPECT_EQ(job.settings.vector_rate, 999);
    EXPECT_EQ(job.settings.compression, 7);
    EXPECT_EQ(JobResolution(job), 600);
    int32_t w, h;
    JobPieceSize(job, w, h);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 300);
    // Four separate marks in the stream set these flags: ESC*r1A, ESC*rC, ESC%1B and the EOJ line.
    EXPECT_TRUE(job.raster_started && job.raster_ended && job.hpgl_entered && job.end_of_job);

    // A row position without spans is still a row; a zero-length span is still a span.
    ASSERT_EQ(job.rows.size(), 2u);
    EXPECT_EQ(job.rows[0].y, 20);
    ASSERT_EQ(job.rows[0].spans.size(), 2u);
    EXPECT_EQ(job.rows[0].spans[0].x, 10);
    EXPECT_EQ(job.rows[0].spans[0].powers, std::vector<uint8_t>(span.begin(), span.end()));
    EXPECT_EQ(job.rows[0].spans[1].x, 100);
    EXPECT_EQ(job.rows[0].spans[1].length, 0);
    EXPECT_EQ(job.rows[1].y, 21);
    EXPECT_TRUE(job.rows[1].spans.empty());
    // The empty span counts, while row 21 adds none.
    EXPECT_EQ(job.span_count, 2u);
    EXPECT_EQ(job.min_power, 0);
    EXPECT_EQ(job.max_power, 50);
    EXPECT_EQ(job.byte_size, MakeJob(7, rows, kRectangleCut).bytes().size());
}

TEST(JobDecoder, ExpandsRunsAndSlopes) {
    // The worked example of the run encoding: ESC*b2W 50; ESC*b4W 0xA5 0; ESC*b1W 0.
    std::string rows = E + "*p20Y" + E + "*p10X" + E + "*b2W" + Bytes({50}) + E + "*b4W" +
                       Bytes({0xA5, 0}) + E + "*b1W" + Bytes({0}) + E + "*p40X" + E + "*b0W" +
                       Bytes({7}) + E + "*b2W" + Bytes({0x80 | 10, 30});
    // With compression 2 the number before W is one less than the count of values: b2W gives
    // three, b4W five, b1W two and b0W one. A first byte with the top bit set starts a slope, and
    // a second byte holds its last value: 0xA5 is 0x80 plus 37, so that run goes from 37 to 0.
    DecodeOptions options;
    std::vector<std::pair<int32_t, int32_t>> seen;
    // Packs row and column into one number, so row 20, column 10 becomes 20010. That stays
    // unambiguous while columns are below 1000, and here the raster is 400 wide.
    options.on_span = [&](int32_t y, int32_t x, const uint8_t*, int32_t length) {
        seen.push_back({y * 1000 + x, length});
    };
    DecodedJob job;
    JobDecodeError error;
    ASSERT_TRUE(DecodeJob(MakeJob(2, rows, "").bytes(), job, error, options))
        << FormatDecodeError(error);

    ASSERT_EQ(job.rows.size(), 1u);
    ASSERT_EQ(job.rows[0].spans.size(), 2u);
    // Consecutive runs make one span; a slope steps evenly from its first to its last value.
    EXPECT_EQ(job.rows[0].spans[0].x, 10);
    // Three times 50, then the slope, then two zeros. The slope has four steps of -9.25: 37,
    // 27.75, 18.5, 9.25, 0, rounded to 37, 28, 19, 9, 0.
    EXPECT_EQ(job.rows[0].spans[0].powers,
              (std::vector<uint8_t>{50, 50, 50, 37, 28, 19, 9, 0, 0, 0}));
    EXPECT_EQ(job.rows[0].spans[1].x, 40);
    EXPECT_EQ(job.rows[0].spans[1].powers, (std::vector<uint8_t>{7, 10, 20, 30}));
    // Called once for each finished span, not for each run: the lengths are 3 + 5 + 2 = 10 and 1 +
    // 3 = 4.
    EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int32_t>>{{20010, 10}, {20040, 4}}));
    EXPECT_TRUE(job.cuts.empty());
}

TEST(JobDecoder, ReadsTheCutSection) {
    // The worked example: one closed rectangle, then an open polyline that starts where a second
    // one ends (joined, no PU) and a path of a single point.
    std::string cuts = kRectangleCut + "PU0,0;PD10,0,20,10PU5,5;PD";
    // No semicolon stands between the 10 and the second PU, so the next command's letters alone
    // must end the one before. The last PD has no coordinates and marks just the point where the
    // pen is.
    DecodedJob job = Decode(MakeJob(7, "", cuts).bytes());
    EXPECT_EQ(job.settings.vector_power, 50);
    EXPECT_EQ(job.settings.vector_speed, 50);
    EXPECT_EQ(job.settings.pen, 1);
    // Taken from the IP command, which MakeJob fills with its default width and height.
    EXPECT_EQ(job.settings.frame, (std::vector<int32_t>{0, 0, 400, 300}));
    ASSERT_EQ(job.cuts.size(), 3u);
    EXPECT_EQ(job.cuts[0].points,
              (std::vector<JobPoint>{{10, 20}, {110, 20}, {110, 70}, {10, 70}, {10, 20}}));
    EXPECT_DOUBLE_EQ(job.cuts[0].length, 300);
    EXPECT_EQ(job.cuts[1].points, (std::vector<JobPoint>{{0, 0}, {10, 0}, {20, 10}}));
    EXPECT_EQ(job.cuts[2].points, (std::vector<JobPoint>{{5, 5}}));
    // The open path adds 10 and about 14.14 to the rectangle's 300; the single point adds nothing.
    EXPECT_DOUBLE_EQ(job.cut_length, 300 + 10 + std::hypot(10.0, 10.0));
}

TEST(JobDecoder, ReadsAVectorOnlyJob) {
    // Job type 1: the set-up stops after the raster resolution, no rows, no end of raster graphics.
    std::string bytes = E + "%-12345X@PJL JOB NAME=Lumivane \r\n" + E +
                        "E@PJL ENTER LANGUAGE=PCL \r\n" + E + "&y0A" + E + "&l0U" + E + "&l0Z" + E +
                        "&u1200D" + E + "*p0X" + E + "*p0Y" + E + "*t1200R" + E + "*r0F" + E +
                        "&y007R" + E +
                        "%1BIN;YP100;ZS000;IP0,0,2400,3000;SC;SP1;PA;YP100;ZS001;PU1,2;PD3,4" + E +
                        "E" + E + "%-12345X@PJL EOJ \r\n ";
    DecodedJob job = Decode(bytes);
    EXPECT_FALSE(job.raster_started);
    EXPECT_EQ(job.settings.auto_focus, 0);
    // Leading zeros do not matter: 007 is the decimal number 7.
    EXPECT_EQ(job.settings.vector_rate, 7);
    // The stream sends ZS000 in the set-up and ZS001 before the path; the later one is kept.
    EXPECT_EQ(job.settings.vector_speed, 1);
    EXPECT_EQ(JobResolution(job), 1200);
    int32_t w, h;
    // This job has no raster width or height, so the size has to come from the IP frame.
    JobPieceSize(job, w, h);
    EXPECT_EQ(w, 2400);
    EXPECT_EQ(h, 3000);
    ASSERT_EQ(job.cuts.size(), 1u);

    // Width and height use different densities: 2400 / 1194 * 25.4 is 51.06 and 3000 / 1203 * 25.4
    // is 63.34. At the nominal 1200 they would come out as 50.8 and 63.5.
    std::string summary = FormatJobSummary(job);
    EXPECT_NE(summary.find("1200 dpi"), std::string::npos) << summary;
    EXPECT_NE(summary.find("2400 x 3000 pixels"), std::string::npos) << summary;
    // Sizes at the device's true 1194 x 1203 dots per inch, not the nominal 1200.
    EXPECT_NE(summary.find("2400 x 3000 pixels, 51.1 mm x 63.3 mm"), std::string::npos) << summary;
    EXPECT_NE(summary.find("1200 dpi (1194 x 1203 true)"), std::string::npos) << summary;
    EXPECT_NE(summary.find("rate 7%"), std::string::npos) << summary;
    EXPECT_NE(summary.find("auto-focus   off"), std::string::npos) << summary;
}

TEST(JobDecoder, AcceptsCombinedEscapes) {
    // PCL allows several commands of one group in one escape; the driver does not write them, but a
    // valid stream that uses them must not be taken for a broken one.
    std::string rows = E + "*p20y10X" + E + "*b3W" + Bytes({1, 2, 3});
    // A lower-case letter ends one parameter but keeps the escape and its group open; the
    // upper-case letter closes it. So "*p20y10X" means the same as "*p20Y" followed by "*p10X".
    DecodedJob job = Decode(MakeJob(7, rows, "").bytes());
    ASSERT_EQ(job.rows.size(), 1u);
    EXPECT_EQ(job.rows[0].y, 20);
    ASSERT_EQ(job.rows[0].spans.size(), 1u);
    EXPECT_EQ(job.rows[0].spans[0].x, 10);
}

TEST(JobDecoder, RejectsMalformedStreamsWithTheOffset) {
    // The offsets in the table rest on this layout: two position commands of six bytes each, a
    // five-byte W command at 12 and the data from 17 on.
    const std::string raw_row = E + "*p20Y" + E + "*p10X" + E + "*b3W" + Bytes({1, 2, 3});
    JobText good = MakeJob(7, raw_row, kRectangleCut);
    const size_t rows_at = good.head.size();
    // The rectangle is the last thing in the vector part, so its start is the end of that part
    // less its own length.
    const size_t cuts_at = rows_at + good.rows.size() + good.vectors.size() - kRectangleCut.size();
    const size_t tail_at = good.bytes().size() - good.tail.size();
    const std::string whole = good.bytes();
    std::string bad_power = whole;
    const size_t power_at = bad_power.find(E + "&y050P");
    // Old and new command are both seven bytes long, so the offsets after it stay put. The error
    // is expected at the number, three bytes into the command.
    bad_power.replace(power_at, 7, E + "&y101P");

    struct Case {
        const char* what;
        std::string bytes;
        size_t offset;
        const char* message;
    };
    // The cut section stays valid here, and with_cuts keeps the row valid, so each stream holds
    // one fault and the offset is clear.
    auto with_rows = [&](const std::string& rows) {
        return MakeJob(7, rows, kRectangleCut).bytes();
    };
    auto with_cuts = [&](const std::string& cuts) { return MakeJob(7, raw_row, cuts).bytes(); };
    // A refused command is reported at its ESC or first letter, a bad data byte or number at its
    // own position, and a missing ending where the input stops. For example, power 101 is the
    // second data byte, at 17 + 1 = 18. Row 300 is refused at height 300 because rows count from
    // 0.
    const std::vector<Case> cases = {
        {"no universal exit", whole.substr(1), 0, "universal exit"},
        {"raw data cut short", whole.substr(0, rows_at + raw_row.size() - 1), rows_at + 12,
         "data bytes left"},
        {"power above 100", with_rows(E + "*p20Y" + E + "*p10X" + E + "*b3W" + Bytes({1, 101, 3})),
         rows_at + 18, "power 101"},
        {"sloped run to above 100",
         MakeJob(2, E + "*p20Y" + E + "*b2W" + Bytes({0x81, 120}), "").bytes(), rows_at + 12,
         "power 120"},
        {"unknown escape", with_rows(E + "&k2G" + raw_row), rows_at, "unknown escape ESC&k2G"},
        {"text in PCL", with_rows("x" + raw_row), rows_at, "'x'"},
        {"span past the raster width",
         with_rows(E + "*p20Y" + E + "*p399X" + E + "*b3W" + Bytes({1, 2, 3})), rows_at + 13,
         "beyond the raster width 400"},
        {"row past the raster height", with_rows(E + "*p300Y"), rows_at,
         "beyond the raster height 300"},
        {"data before raster graphics start",
         good.head.substr(0, rows_at - 10) + E + "*b1W" + Bytes({1}), rows_at - 10,
         "outside raster graphics"},
        {"raster power out of range", bad_power, power_at + 3, "out of range 0..100"},
        {"unknown HP-GL/2 command", with_cuts("PR1,1;"), cuts_at, "unknown HP-GL/2 command PR"},
        {"odd coordinates", with_cuts("PU10;"), cuts_at, "odd number"},
        {"fractional coordinate", with_cuts("PU1.5,2;"), cuts_at + 3, "fractional"},
        {"scaled frame", with_cuts("SC0,1,0,1;"), cuts_at, "SC with parameters"},
        {"PCL escape inside HP-GL/2", with_cuts(E + "*p0X"), cuts_at, "inside HP-GL/2"},
        {"no end of job", whole.substr(0, tail_at), tail_at, "without @PJL EOJ"},
        {"data after the end of job", whole + "x", whole.size(), "after @PJL EOJ"},
        {"PJL line without its end", E + "%-12345X@PJL JOB NAME=A", 9, "without a line end"},
        {"truncated escape", whole.substr(0, rows_at + 3), rows_at, "truncated escape"},
    };
    for (const Case& c : cases) {
        DecodedJob job;
        JobDecodeError error;
        EXPECT_FALSE(DecodeJob(c.bytes, job, error)) << c.what;
        // The offset has to match exactly, while the message only has to contain the given words.
        EXPECT_EQ(error.offset, c.offset) << c.what << ": " << FormatDecodeError(error);
        EXPECT_NE(error.message.find(c.message), std::string::npos)
            << c.what << ": " << error.message;
    }
}

TEST(JobDecoder, NeverReadsPastTheEnd) {
    // Every prefix of a job short of its end is rejected with an offset inside it.
    std::string rows =
        E + "*p20Y" + E + "*p10X" + E + "*b2W" + Bytes({50}) + E + "*b4W" + Bytes({0xA5, 0});
    std::string whole = MakeJob(2, rows, kRectangleCut).bytes();
    // Stops before the prefix that lacks only the trailer's final space, since that one already
    // holds the whole EOJ line.
    for (size_t n = 0; n + 1 < whole.size(); ++n) {
        DecodedJob job;
        JobDecodeError error;
        // The view shares the full job's memory, so the byte after it is the real next byte and
        // not a NUL. A decoder that looked too far would find the job going on.
        ASSERT_FALSE(DecodeJob(std::string_view(whole.data(), n), job, error)) << n;
        // Equality is allowed, because a fault found at the end of the input lies at n itself.
        EXPECT_LE(error.offset, n);
    }
}

}  // namespace
