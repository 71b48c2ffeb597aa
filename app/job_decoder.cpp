/*
 * Turns the bytes of a PJL, PCL and HP-GL/2 job into a DecodedJob, then derives sizes and a text
 * summary from it. The decoder is a state machine: Run hands the current position to the step for
 * the current mode, and a step either consumes input or fails with a byte offset. Escapes from the
 * different modes meet in Apply, which stores settings, moves the cursor and switches modes.
 * Raster transfers collect in one pending span that is closed before another kind of escape takes
 * effect. The functions after the class work only on the filled job and its optional settings.
 */
#include "app/job_decoder.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>

#include "driver/enable.h"

namespace jobfile {
namespace {

constexpr char kEsc = 0x1b;
constexpr int kMaxPower = 100;
// Without a raster width, no span may be longer than this.
constexpr int64_t kMaxRowPixels = 1 << 20;

// The offset is a byte position in the whole job. over_limit separates a job refused for its size
// from a malformed one, and FormatDecodeError words the two differently.
struct Failure {
    size_t offset;
    std::string message;
    bool over_limit = false;
};

// Makes job bytes fit for a one-line message: the bytes 1B 2A 07 come out as ESC*\x07.
std::string Printable(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == 0x1b) {
            out += "ESC";
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// The printable range starts at 0x21 here, so a space is shown as 0x20 rather than as an invisible
// character between quotes.
std::string ByteName(unsigned char c) {
    char text[32];
    if (c >= 0x21 && c < 0x7f)
        std::snprintf(text, sizeof text, "'%c' (0x%02X)", c, c);
    else
        std::snprintf(text, sizeof text, "0x%02X", c);
    return text;
}

bool IsBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Decodes one job in one Run. It holds a view of the bytes and references to the job and the
// options, so all three must outlive it. The cursor, pen and span state is not reset by Run, so
// another job needs a new Decoder.
class Decoder {
  public:
    Decoder(std::string_view bytes, DecodedJob& job, const DecodeOptions& options)
        : s_(bytes), job_(job), options_(options) {}

    // Answers false with `failure_` set.
    bool Run() {
        // Clears results the caller may have left in the job. After a failure the job keeps
        // whatever was decoded before the bad byte, so its contents count only when Run answers
        // true.
        job_ = DecodedJob{};
        job_.byte_size = s_.size();
        static constexpr std::string_view kUel = "\x1b%-12345X";
        if (s_.substr(0, kUel.size()) != kUel)
            return Fail(0, "the job does not start with the universal exit ESC%-12345X");
        pos_ = kUel.size();
        mode_ = Mode::kPjl;
        // Each step that returns true has moved pos_ forward by at least one byte, which is what
        // makes this loop end. A new step must keep to that.
        while (pos_ < s_.size()) {
            bool ok = false;
            switch (mode_) {
                case Mode::kPjl:
                    ok = PjlStep();
                    break;
                case Mode::kPcl:
                    ok = PclStep();
                    break;
                case Mode::kHpgl:
                    ok = HpglStep();
                    break;
                case Mode::kDone:
                    ok = DoneStep();
                    break;
            }
            if (!ok) return false;
        }
        // Input that stops right after raster data still has a span pending. It is recorded here,
        // before the missing end of job is reported.
        if (!EndSpan()) return false;
        if (mode_ != Mode::kDone) return Fail(s_.size(), "the job ends without @PJL EOJ");
        return true;
    }

    Failure failure_{0, ""};

  private:
    enum class Mode { kPjl, kPcl, kHpgl, kDone };

    bool Fail(size_t offset, std::string message) {
        failure_ = Failure{offset, std::move(message)};
        return false;
    }
    // Same as Fail, but marks the failure as a limit set by the caller's options rather than an
    // error in the job.
    bool Limit(size_t offset, std::string message) {
        failure_ = Failure{offset, std::move(message), true};
        return false;
    }

    // ---- PJL ----

    bool PjlStep() {
        unsigned char c = s_[pos_];
        if (IsBlank(c)) {
            ++pos_;
            return true;
        }
        if (c == kEsc) {
            size_t start = pos_;
            Escape e;
            // ReadEscape moves pos_ past the escape, so start is kept for the message and its
            // offset.
            if (!ReadEscape(e)) return false;
            // Only the printer reset and another universal exit belong between PJL lines.
            if (!(e.two_char && e.final == 'E') && !(e.group == "%" && e.final == 'X'))
                return Fail(start, "PCL command " + Printable(s_.substr(start, pos_ - start)) +
                                       " before @PJL ENTER LANGUAGE");
            // A reset or universal exit met here leaves the mode at PJL.
            return Apply(e);
        }
        if (s_.substr(pos_, 4) == "@PJL") return PjlLine();
        return Fail(pos_, "unexpected byte " + ByteName(c) + " in the PJL header");
    }

    bool PjlLine() {
        size_t start = pos_;
        size_t end = s_.find('\n', pos_);
        if (end == std::string_view::npos) return Fail(start, "PJL line without a line end");
        // The four bytes of "@PJL" hold no line feed, so end is at least start + 4 and the length
        // cannot wrap.
        std::string_view line = s_.substr(start + 4, end - start - 4);
        pos_ = end + 1;
        while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
        // Something other than a blank directly after the prefix, as in "@PJLX", is refused. A
        // bare "@PJL" leaves an empty line and passes as a command with no effect.
        if (!line.empty() && !IsBlank(line.front())) return Fail(start, "malformed PJL line");
        while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
        // Bytes of 0x80 and above pass, since the loop variable is unsigned; a job name may
        // therefore hold non-ASCII text.
        for (unsigned char c : line)
            if (c < 0x20 && c != '\t')
                return Fail(start, "control byte " + ByteName(c) + " in a PJL line");
        auto upper = [](std::string_view v) {
            std::string u(v);
            for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return u;
        };
        // Commands are matched on an upper-case copy, while the job name is cut from the original
        // line so that its case survives.
        std::string command = upper(line);
        // The length or blank test keeps longer words that begin with JOB from matching.
        if (command.rfind("JOB", 0) == 0 && (command.size() == 3 || IsBlank(command[3]))) {
            std::string_view rest = line.substr(3);
            while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
            // NAME= must come straight after JOB and its blanks. The rest of the line is taken as
            // it stands, including any quotes.
            if (upper(rest.substr(0, 5)) == "NAME=") job_.job_name = std::string(rest.substr(5));
            return true;
        }
        if (command.rfind("ENTER", 0) == 0) {
            // LANGUAGE is looked for only to the left of the '=', and the value is taken from the
            // right. Trailing blanks are already gone, so "ENTER LANGUAGE = PCL" gives exactly
            // "PCL".
            size_t eq = command.find('=');
            std::string language = eq == std::string::npos ? "" : command.substr(eq + 1);
            while (!language.empty() && IsBlank(language.front())) language.erase(0, 1);
            if (command.substr(0, eq == std::string::npos ? command.size() : eq).find("LANGUAGE") ==
                std::string::npos)
                return Fail(start, "malformed @PJL ENTER line");
            if (language != "PCL") return Fail(start, "unsupported language '" + language + "'");
            job_.language = language;
            mode_ = Mode::kPcl;
            return true;
        }
        if (command == "EOJ" || command.rfind("EOJ ", 0) == 0) {
            job_.end_of_job = true;
            mode_ = Mode::kDone;
            return true;
        }
        // Other PJL commands (comments, settings) carry nothing for the engraver.
        return true;
    }

    // Blank bytes are the only input accepted after the end of job; an escape here is an error
    // too.
    bool DoneStep() {
        if (IsBlank(static_cast<unsigned char>(s_[pos_]))) {
            ++pos_;
            return true;
        }
        return Fail(pos_, "data after @PJL EOJ");
    }

    // ---- PCL ----

    struct Escape {
        bool two_char = false;
        std::string group;  // "&y", "*p", "%"
        char final = 0;     // the parameter character, upper case
        int64_t value = 0;
        bool has_value = false;
        size_t start = 0;  // of the whole escape
        size_t value_start = 0;
    };

    bool PclStep() {
        unsigned char c = s_[pos_];
        if (c != kEsc) return Fail(pos_, "unexpected byte " + ByteName(c) + " in PCL");
        size_t start = pos_;
        if (pos_ + 1 >= s_.size()) return Fail(start, "truncated escape");
        unsigned char k = s_[pos_ + 1];
        // The byte after ESC decides the form: 0x30 to 0x7E makes a two-character escape, and 0x21
        // to 0x2F opens a parameterised one. Other values are refused in ParseParameterised.
        if (k >= 0x30 && k <= 0x7e) {
            Escape e;
            if (!ReadEscape(e)) return false;
            return Apply(e);
        }
        // Parameterised escapes may combine several commands of one group.
        return ReadParameterised(start);
    }

    // Reads one escape that is either two characters or parameterised with a single command.
    bool ReadEscape(Escape& e) {
        size_t start = pos_;
        if (pos_ + 1 >= s_.size()) return Fail(start, "truncated escape");
        unsigned char k = s_[pos_ + 1];
        e.start = start;
        if (k >= 0x30 && k <= 0x7e) {
            e.two_char = true;
            e.final = static_cast<char>(k);
            pos_ += 2;
            return true;
        }
        std::vector<Escape> commands;
        if (!ParseParameterised(start, commands)) return false;
        if (commands.size() != 1)
            return Fail(start,
                        "combined escape " + Printable(s_.substr(start, pos_ - start)) + " here");
        e = commands.front();
        return true;
    }

    bool ReadParameterised(size_t start) {
        std::vector<Escape> commands;
        // Transfer data follows its command at once, so commands are applied as they are read.
        return ParseParameterised(start, commands, true);
    }

    // Splits an escape into commands that share one group. A lower-case parameter character means
    // another command follows, an upper-case one ends the escape: ESC*p100x200Y yields X with 100,
    // then Y with 200. The caller must have checked that a byte exists after ESC. With apply set,
    // commands take effect one by one and the vector stays empty.
    bool ParseParameterised(size_t start, std::vector<Escape>& commands, bool apply = false) {
        unsigned char k = s_[pos_ + 1];
        if (k < 0x21 || k > 0x2f) return Fail(start, "malformed escape");
        std::string group(1, static_cast<char>(k));
        pos_ += 2;
        // The '%' group has no second group character; its value starts at once, as in
        // ESC%-12345X.
        if (k != '%') {
            if (pos_ >= s_.size()) return Fail(start, "truncated escape");
            unsigned char g = s_[pos_];
            if (g < 0x60 || g > 0x7e)
                return Fail(pos_,
                            "malformed escape " + Printable(s_.substr(start, pos_ + 1 - start)));
            group += static_cast<char>(g);
            ++pos_;
        }
        for (;;) {
            Escape e;
            e.start = start;
            e.group = group;
            e.value_start = pos_;
            bool negative = false;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-'))
                negative = s_[pos_++] == '-';
            while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) {
                // Keeps a missing number apart from an explicit zero, since value is 0 in both
                // cases. Range refuses a missing one.
                e.has_value = true;
                e.value = e.value * 10 + (s_[pos_] - '0');
                // Checked after each digit, so the 64-bit value cannot overflow however many
                // digits follow.
                if (e.value > 99999999) return Fail(e.value_start, "number too large in an escape");
                ++pos_;
            }
            if (negative) e.value = -e.value;
            if (pos_ >= s_.size())
                return Fail(start, "truncated escape " + Printable(s_.substr(start)));
            unsigned char p = s_[pos_];
            if (p == '.') return Fail(pos_, "fractional value in an escape");
            bool last = p >= 0x40 && p <= 0x5e;
            bool more = p >= 0x60 && p <= 0x7e;
            if (!last && !more)
                return Fail(pos_,
                            "malformed escape " + Printable(s_.substr(start, pos_ + 1 - start)));
            e.final = static_cast<char>(std::toupper(p));
            // pos_ has to be past the parameter character before Apply runs, because Transfer
            // reads its data from pos_. Transfer then leaves pos_ after that data, where the next
            // command of a combined escape would begin.
            ++pos_;
            if (apply) {
                if (!Apply(e)) return false;
            } else {
                commands.push_back(e);
            }
            if (last) return true;
        }
    }

    std::string EscapeText(const Escape& e) const {
        if (e.two_char) return std::string("ESC") + e.final;
        return "ESC" + e.group + (e.has_value ? std::to_string(e.value) : "") + e.final;
    }

    // Stores the value only when it was given and lies within both bounds, which are inclusive. On
    // failure the field keeps its earlier content. Callers pass bounds that fit an int, so the
    // cast loses nothing.
    bool Range(const Escape& e, int64_t low, int64_t high, std::optional<int>& field) {
        if (!e.has_value || e.value < low || e.value > high)
            return Fail(e.value_start, EscapeText(e) + ": value out of range " +
                                           std::to_string(low) + ".." + std::to_string(high));
        field = static_cast<int>(e.value);
        return true;
    }

    bool Apply(const Escape& e) {
        // Back-to-back transfers extend one span; another command closes it first, while the
        // current row is still the one the span belongs to. Transfers of 10 and 5 pixels starting
        // at x 100 make a single span of 15, but a cursor move between them makes two.
        if (!(e.group == "*b" && e.final == 'W'))
            if (!EndSpan()) return false;
        std::string unknown = "unknown escape " + EscapeText(e);
        if (e.two_char) {
            if (e.final != 'E') return Fail(e.start, unknown);
            // Printer reset: ends HP-GL/2 and raster graphics.
            if (mode_ == Mode::kHpgl) mode_ = Mode::kPcl;
            in_raster_ = false;
            return true;
        }
        JobSettings& st = job_.settings;
        const std::string& g = e.group;
        char f = e.final;
        if (g == "%") {
            if (f == 'X') {
                if (e.value != -12345) return Fail(e.start, unknown);
                // The universal exit is accepted from PCL and HP-GL/2 alike and drops any raster
                // state, so the PJL that follows starts from a known point.
                in_raster_ = false;
                mode_ = Mode::kPjl;
                return true;
            }
            if (f == 'B') {
                if (mode_ != Mode::kPcl || e.value < 0 || e.value > 1)
                    return Fail(e.start, "misplaced " + EscapeText(e));
                // Value 1 starts the pen at the PCL cursor. With 0, or no number, the pen stays
                // where the last HP-GL/2 section left it.
                if (e.value == 1) pen_ = JobPoint{cursor_x_, cursor_y_};
                job_.hpgl_entered = true;
                mode_ = Mode::kHpgl;
                return true;
            }
            if (f == 'A') {
                if (mode_ != Mode::kHpgl) return Fail(e.start, "misplaced " + EscapeText(e));
                mode_ = Mode::kPcl;
                return true;
            }
            return Fail(e.start, unknown);
        }
        // Everything below needs PCL mode. The universal exit and the HP-GL/2 switches were
        // handled above because they are valid in other modes.
        if (mode_ != Mode::kPcl) return Fail(e.start, "misplaced " + EscapeText(e));
        if (g == "&l" && f == 'U') return Range(e, -32767, 32767, st.left_offset);
        if (g == "&l" && f == 'Z') return Range(e, -32767, 32767, st.top_offset);
        if (g == "&u" && f == 'D') return Range(e, 1, 7200, st.unit_of_measure);
        if (g == "&y" && f == 'A') return Range(e, 0, 1, st.auto_focus);
        if (g == "&y" && f == 'P') return Range(e, 0, kMaxPower, st.raster_power);
        if (g == "&z" && f == 'S') return Range(e, 0, 100, st.raster_speed);
        if (g == "&y" && f == 'R') {
            // 999 lies outside the percentage range and is let through before the range test;
            // FormatJobSummary prints it as automatic.
            if (e.value == 999) {
                st.vector_rate = 999;
                return true;
            }
            return Range(e, 0, 100, st.vector_rate);
        }
        if (g == "*t" && f == 'R') return Range(e, 1, 7200, st.raster_resolution);
        if (g == "*r" && f == 'F') return Range(e, 0, 3, st.presentation);
        if (g == "*r" && f == 'T') return Range(e, 0, 1 << 24, st.raster_height);
        if (g == "*r" && f == 'S') return Range(e, 0, 1 << 24, st.raster_width);
        if (g == "*b" && f == 'M') return Range(e, 0, 9, st.compression);
        if (g == "*r" && f == 'A') {
            if (e.value < 0 || e.value > 1)
                return Fail(e.value_start, EscapeText(e) + ": value out of range 0..1");
            if (in_raster_) return Fail(e.start, "raster graphics started twice");
            in_raster_ = true;
            job_.raster_started = true;
            return true;
        }
        if (g == "*r" && f == 'C') {
            in_raster_ = false;
            job_.raster_ended = true;
            return true;
        }
        if (g == "*p" && (f == 'X' || f == 'Y')) {
            if (!e.has_value || e.value < 0 || e.value > (1 << 24))
                return Fail(e.value_start, EscapeText(e) + ": position out of range");
            if (f == 'X') {
                cursor_x_ = static_cast<int32_t>(e.value);
                return true;
            }
            cursor_y_ = static_cast<int32_t>(e.value);
            // Inside raster graphics a Y move opens a row even when no data follows, so empty rows
            // are listed as well. Outside raster graphics it only moves the cursor.
            if (in_raster_) {
                // Rows count from 0, so a height of 100 allows 0 to 99. Without a height no upper
                // bound is applied here.
                if (st.raster_height && cursor_y_ >= *st.raster_height)
                    return Fail(e.start, "row " + std::to_string(cursor_y_) +
                                             " beyond the raster height " +
                                             std::to_string(*st.raster_height));
                OpenRow(e.start);
            }
            return true;
        }
        if (g == "*b" && f == 'W') return Transfer(e);
        return Fail(e.start, unknown);
    }

    // ---- Raster rows ----

    void OpenRow(size_t offset) {
        DecodedRow row;
        row.y = cursor_y_;
        row.offset = offset;
        job_.rows.push_back(std::move(row));
        row_open_ = true;
    }

    // Reads the data after one transfer command and adds it to the pending span. Bounds and the
    // pixel budget are checked before pixels are stored, so an oversized count is refused before
    // memory is taken for it.
    bool Transfer(const Escape& e) {
        if (!in_raster_) return Fail(e.start, "raster data outside raster graphics");
        if (!e.has_value || e.value < 0)
            return Fail(e.value_start, EscapeText(e) + ": missing byte count");
        // Covers data that arrives without a Y move inside raster graphics: either no row exists
        // yet, or the cursor was moved to another row beforehand.
        if (!row_open_ || job_.rows.back().y != cursor_y_) OpenRow(e.start);
        if (!span_open_) {
            span_open_ = true;
            span_x_ = cursor_x_;
            span_.clear();
            span_length_ = 0;
            // Starting values outside the power range 0 to 100, so the first pixel replaces both.
            span_min_ = 255;
            span_max_ = -1;
        }
        // Sizing a job needs no pixels: they are made only for a caller who takes them.
        const bool pixels_wanted = options_.keep_powers || options_.on_span;
        const JobSettings& st = job_.settings;
        int64_t limit = st.raster_width ? *st.raster_width : kMaxRowPixels;
        // Mode 7 sends one byte for each pixel. Other modes, and a job that names none, are read
        // as runs.
        bool raw = st.compression.value_or(0) == 7;
        // A run encodes its length minus one: value 0 is one pixel and 99 is a hundred. For raw
        // data the value is the byte count itself, and 0 adds nothing.
        int64_t pixels = raw ? e.value : e.value + 1;
        // end is one past the last pixel, so a span may reach exactly the raster width. The sum is
        // kept in 64 bits because the value can be far larger than a row.
        int64_t end = static_cast<int64_t>(cursor_x_) + pixels;
        if (end > limit)
            return Fail(e.start, "span ends at pixel " + std::to_string(end) +
                                     ", beyond the raster width " + std::to_string(limit));
        // The total runs over the whole job, not one row. A max_pixels of 0 means no limit.
        pixels_ += static_cast<uint64_t>(pixels);
        if (options_.max_pixels && pixels_ > options_.max_pixels)
            return Limit(e.start, "the raster data passes " + std::to_string(options_.max_pixels) +
                                      " pixels");
        if (raw) {
            // pos_ never exceeds the size, so the subtraction cannot wrap, and the check keeps the
            // loop below inside the job.
            if (static_cast<uint64_t>(e.value) > s_.size() - pos_)
                return Fail(e.start, EscapeText(e) + ": only " + std::to_string(s_.size() - pos_) +
                                         " data bytes left");
            for (int64_t i = 0; i < e.value; ++i) {
                unsigned char p = s_[pos_ + i];
                if (p > kMaxPower)
                    return Fail(pos_ + i, "power " + std::to_string(p) + " above " +
                                              std::to_string(kMaxPower));
                span_min_ = std::min<int>(span_min_, p);
                span_max_ = std::max<int>(span_max_, p);
            }
            // The powers are checked and counted even when no one wants the pixels, so a sizing
            // pass rejects the same data as a full one.
            if (pixels_wanted)
                span_.insert(span_.end(), s_.begin() + pos_, s_.begin() + pos_ + e.value);
            pos_ += e.value;
        } else {
            if (pos_ >= s_.size()) return Fail(e.start, EscapeText(e) + ": run without its value");
            unsigned char first = s_[pos_];
            unsigned char last = first;
            // The top bit of the first byte marks a sloped run with a second byte for the last
            // power. The bytes 8A 14 run from 10 to 20; 0A alone is a flat run at 10.
            bool sloped = first & 0x80;
            size_t value_at = pos_++;
            if (sloped) {
                first &= 0x7f;
                if (pos_ >= s_.size())
                    return Fail(e.start, EscapeText(e) + ": sloped run without its last value");
                last = s_[pos_];
                if (last > kMaxPower)
                    return Fail(pos_, "power " + std::to_string(last) + " above " +
                                          std::to_string(kMaxPower));
                ++pos_;
            }
            if (first > kMaxPower)
                return Fail(value_at, "power " + std::to_string(first) + " above " +
                                          std::to_string(kMaxPower));
            // A sloped run steps evenly from its first value to its last, each pixel rounded half
            // up: first + (last - first) * i / (pixels - 1), in exact integers.
            if (pixels == 1) last = first;
            span_min_ = std::min<int>(span_min_, std::min(first, last));
            span_max_ = std::max<int>(span_max_, std::max(first, last));
            if (pixels_wanted) AppendRun(first, last, pixels);
        }
        span_length_ += pixels;
        cursor_x_ = static_cast<int32_t>(end);
        return true;
    }

    // A sloped run steps evenly from its first value to its last, each pixel rounded half up:
    // first + (last - first) * i / (pixels - 1), kept as an exact quotient and remainder.
    void AppendRun(int first, int last, int64_t pixels) {
        const size_t at = span_.size();
        span_.resize(at + static_cast<size_t>(pixels));
        uint8_t* out = span_.data() + at;
        if (first == last) {
            std::fill(out, out + pixels, static_cast<uint8_t>(first));
            return;
        }
        const int64_t n = pixels - 1, d = last - first, den = 2 * n;
        int64_t num = 2 * first * n + n;
        int64_t q = num / den, r = num % den;
        for (int64_t i = 0; i < pixels; ++i) {
            out[i] = static_cast<uint8_t>(q);
            r += 2 * d;
            while (r >= den) r -= den, ++q;
            while (r < 0) r += den, --q;
        }
    }

    // Moves the pending span into the last row and updates the job totals; with nothing pending it
    // does nothing. It must run before a new row is opened, or the span would land in the wrong
    // row.
    bool EndSpan() {
        if (!span_open_) return true;
        span_open_ = false;
        DecodedSpan span;
        span.x = span_x_;
        span.length = static_cast<int32_t>(span_length_);
        // A raw transfer of zero bytes leaves an empty span whose starting extremes must not reach
        // the job. A negative min_power in the job means no pixel has been seen yet.
        if (span_length_ > 0) {
            if (job_.min_power < 0 || span_min_ < job_.min_power) job_.min_power = span_min_;
            if (span_max_ > job_.max_power) job_.max_power = span_max_;
        }
        // The callback receives a pointer into span_, which is reused for the next span, so the
        // pixels must be used or copied during the call.
        if (options_.on_span)
            options_.on_span(job_.rows.back().y, span.x, span_.data(), span.length);
        if (options_.keep_powers) span.powers = span_;
        job_.span_count += 1;
        job_.span_pixels += static_cast<uint64_t>(span_length_);
        job_.rows.back().spans.push_back(std::move(span));
        return true;
    }

    // ---- HP-GL/2 ----

    bool HpglStep() {
        unsigned char c = s_[pos_];
        if (IsBlank(c) || c == ';') {
            ++pos_;
            return true;
        }
        if (c == kEsc) {
            size_t start = pos_;
            Escape e;
            if (!ReadEscape(e)) return false;
            // Only a reset and the '%' group may interrupt HP-GL/2; Apply then checks the value
            // and the parameter character.
            if (!(e.two_char && e.final == 'E') && e.group != "%")
                return Fail(start, "PCL command " + Printable(s_.substr(start, pos_ - start)) +
                                       " inside HP-GL/2");
            return Apply(e);
        }
        if (!std::isalpha(c)) return Fail(pos_, "unexpected byte " + ByteName(c) + " in HP-GL/2");
        size_t start = pos_;
        // Names are two letters in either case, folded to upper case. Since parameters end at the
        // next letter, "PU0,0PD10,0" needs no ';' between its commands.
        if (pos_ + 1 >= s_.size() || !std::isalpha(static_cast<unsigned char>(s_[pos_ + 1])))
            return Fail(start, "malformed HP-GL/2 command");
        std::string name{static_cast<char>(std::toupper(c)),
                         static_cast<char>(std::toupper(static_cast<unsigned char>(s_[pos_ + 1])))};
        pos_ += 2;
        std::vector<int64_t> params;
        std::vector<size_t> param_at;
        // Parameters run up to a ';', the next command's letters or an escape.
        for (;;) {
            while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == ','))
                if (s_[pos_++] == ',' && params.empty())
                    return Fail(pos_ - 1, name + ": parameter expected before ','");
            if (pos_ >= s_.size()) break;
            unsigned char p = s_[pos_];
            if (p == ';') {
                ++pos_;
                break;
            }
            if (std::isalpha(p) || p == kEsc) break;
            if (!(std::isdigit(p) || p == '-' || p == '+'))
                return Fail(pos_, "unexpected byte " + ByteName(p) + " in " + name);
            size_t at = pos_;
            bool negative = false;
            if (p == '-' || p == '+') negative = s_[pos_++] == '-';
            int64_t v = 0;
            bool digits = false;
            while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) {
                v = v * 10 + (s_[pos_++] - '0');
                digits = true;
                // Checked after each digit. The bound of 2^30 also guarantees that the later casts
                // of coordinates to int32_t keep their value.
                if (v > (int64_t{1} << 30)) return Fail(at, name + ": number too large");
            }
            if (!digits) return Fail(at, name + ": malformed number");
            if (pos_ < s_.size() && s_[pos_] == '.')
                return Fail(pos_, name + ": fractional values are not used");
            params.push_back(negative ? -v : v);
            // Records where the number begins, so that HpglValue can report an out-of-range value
            // at its own byte.
            param_at.push_back(at);
        }
        return Hpgl(name, start, params, param_at);
    }

    bool Count(const std::string& name, size_t start, const std::vector<int64_t>& params,
               size_t low, size_t high) {
        if (params.size() < low || params.size() > high)
            return Fail(start, name + " with " + std::to_string(params.size()) + " parameters");
        return true;
    }

    // For commands that take exactly one value. The count is checked first, because params[0] and
    // at[0] are read afterwards.
    bool HpglValue(const std::string& name, size_t start, const std::vector<int64_t>& params,
                   const std::vector<size_t>& at, int low, int high, std::optional<int>& field) {
        if (!Count(name, start, params, 1, 1)) return false;
        if (params[0] < low || params[0] > high)
            return Fail(at[0], name + ": value out of range " + std::to_string(low) + ".." +
                                   std::to_string(high));
        field = static_cast<int>(params[0]);
        return true;
    }

    bool Hpgl(const std::string& name, size_t start, const std::vector<int64_t>& params,
              const std::vector<size_t>& at) {
        JobSettings& st = job_.settings;
        if (name == "IN") return Count(name, start, params, 0, 0);
        if (name == "YP") return HpglValue(name, start, params, at, 0, kMaxPower, st.vector_power);
        if (name == "ZS") return HpglValue(name, start, params, at, 0, 100, st.vector_speed);
        if (name == "SP") return HpglValue(name, start, params, at, 0, 255, st.pen);
        if (name == "IP") {
            // This Count call is certain to fail here and serves to set the message. IP takes four
            // numbers or none, and with none the stored frame is empty, which JobPieceSize
            // ignores.
            if (params.size() != 0 && params.size() != 4) return Count(name, start, params, 4, 4);
            st.frame = std::vector<int32_t>(params.begin(), params.end());
            return true;
        }
        // Coordinates are device pixels, so scaling must stay off.
        if (name == "SC")
            return params.empty()
                       ? true
                       : Fail(start, "SC with parameters: scaled coordinates are not used");
        // PA moves with the pen as it is, PU lifts it first and PD lowers it first.
        // PU0,0;PD300,0,300,400 makes one path of three points with length 300 + 400 = 700 pixels.
        if (name == "PA" || name == "PU" || name == "PD") {
            if (params.size() % 2) return Fail(start, name + " with an odd number of coordinates");
            if (name == "PU") pen_down_ = false;
            if (name == "PD") {
                // A new path begins only when the pen goes from up to down, with the current
                // position as its first point. A repeated PD extends the same path, and PD without
                // coordinates leaves a path of one point.
                if (!pen_down_) {
                    job_.cuts.push_back(CutPath{{pen_}, 0});
                    pen_down_ = true;
                }
            }
            for (size_t i = 0; i < params.size(); i += 2) {
                JobPoint p{static_cast<int32_t>(params[i]), static_cast<int32_t>(params[i + 1])};
                if (pen_down_) {
                    // pen_down_ becomes true only after a path was added, so back() has an element
                    // here.
                    CutPath& path = job_.cuts.back();
                    double d = std::hypot(static_cast<double>(p.x) - pen_.x,
                                          static_cast<double>(p.y) - pen_.y);
                    path.points.push_back(p);
                    path.length += d;
                    job_.cut_length += d;
                }
                // The pen position follows moves with the pen up as well, since the next path
                // starts from it.
                pen_ = p;
            }
            return true;
        }
        return Fail(start, "unknown HP-GL/2 command " + name);
    }

    std::string_view s_;
    DecodedJob& job_;
    // Held by reference for the length of one decode; DecodeJob uses the Decoder only inside its
    // own call.
    const DecodeOptions& options_;
    size_t pos_ = 0;
    Mode mode_ = Mode::kPjl;
    bool in_raster_ = false;
    int32_t cursor_x_ = 0;
    int32_t cursor_y_ = 0;
    // Set by the first row and never cleared, so it means that at least one row exists rather than
    // that data is being read.
    bool row_open_ = false;
    bool span_open_ = false;
    int32_t span_x_ = 0;
    std::vector<uint8_t> span_;
    int64_t span_length_ = 0;
    int span_min_ = 255, span_max_ = -1;
    uint64_t pixels_ = 0;  // transferred so far
    JobPoint pen_;
    bool pen_down_ = false;
};

// dpi must not be 0. 600 pixels at 600 dpi give "25.4 mm".
std::string Millimetres(double pixels, double dpi) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f mm", pixels * 25.4 / dpi);
    return text;
}

std::string OrUnknown(const std::optional<int>& v, const char* unit = "") {
    return v ? std::to_string(*v) + unit : "not given";
}

}  // namespace

// error is written only on failure, so a caller should read it only after false. The job is reset
// at the start of every decode, even one that fails on its first byte.
bool DecodeJob(std::string_view bytes, DecodedJob& job, JobDecodeError& error,
               const DecodeOptions& options) {
    Decoder decoder(bytes, job, options);
    if (decoder.Run()) return true;
    error = JobDecodeError{decoder.failure_.offset, decoder.failure_.message,
                           decoder.failure_.over_limit};
    return false;
}

std::string FormatDecodeError(const JobDecodeError& error) {
    return (error.over_limit ? "job too large at byte " : "malformed job at byte ") +
           std::to_string(error.offset) + ": " + error.message;
}

// Starts from the nominal value on both axes and replaces it when one of the listed codes has that
// nominal resolution. An unlisted dpi therefore comes back unchanged, and the two axes may differ
// for a listed one.
void JobRealResolution(int dpi, double& x, double& y) {
    x = y = dpi;
    for (int16_t code : {149, 298, 398, 597, 1194}) {
        if (NominalResolution(code) != dpi) continue;
        int16_t rx = 0, ry = 0;
        ResolutionPair(code, &rx, &ry);
        x = rx;
        y = ry;
    }
}

// The unit of measure wins over the raster resolution when both were sent. Decoded values are at
// least 1, so 0 clearly means that the job gave neither.
int JobResolution(const DecodedJob& job) {
    if (job.settings.unit_of_measure) return *job.settings.unit_of_measure;
    if (job.settings.raster_resolution) return *job.settings.raster_resolution;
    return 0;
}

// The raster size counts only when both width and height were given; otherwise the frame is used,
// and without a full frame the size stays 0 x 0. A frame of 100,50,6100,3050 gives 6000 x 3000.
void JobPieceSize(const DecodedJob& job, int32_t& width, int32_t& height) {
    width = height = 0;
    if (job.settings.raster_width && job.settings.raster_height) {
        width = *job.settings.raster_width;
        height = *job.settings.raster_height;
    } else if (job.settings.frame && job.settings.frame->size() == 4) {
        const auto& f = *job.settings.frame;
        auto fit = [](int64_t v) {
            return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                            std::numeric_limits<int32_t>::max()));
        };
        // Subtracted in 64 bits and then clamped: corners at -2^30 and 2^30 are 2^31 apart, one
        // more than int32_t can hold. Corners given in reverse order yield a negative size.
        width = fit(int64_t{f[2]} - f[0]);
        height = fit(int64_t{f[3]} - f[1]);
    }
}

std::string FormatJobSummary(const DecodedJob& job) {
    const JobSettings& st = job.settings;
    int dpi = JobResolution(job);
    int32_t width, height;
    JobPieceSize(job, width, height);
    std::string out;
    // Labels are padded to 12 characters and a space so that the values line up; head has room for
    // short labels only.
    auto line = [&](const char* label, const std::string& value) {
        char head[32];
        std::snprintf(head, sizeof head, "%-12s ", label);
        out += head + value + "\n";
    };
    line("job name", job.job_name.empty() ? "(none)" : job.job_name);
    std::string resolution = dpi ? std::to_string(dpi) + " dpi" : "not given";
    if (st.raster_resolution && *st.raster_resolution != dpi)
        resolution += ", raster " + std::to_string(*st.raster_resolution) + " dpi";
    double real_x = 0, real_y = 0;
    JobRealResolution(dpi, real_x, real_y);
    // The true resolution is added only when it differs from the nominal one on at least one axis.
    if (dpi && (real_x != dpi || real_y != dpi)) {
        char real[64];
        std::snprintf(real, sizeof real, " (%.0f x %.0f true)", real_x, real_y);
        resolution += real;
    }
    line("resolution", resolution);
    std::string piece = std::to_string(width) + " x " + std::to_string(height) + " pixels";
    // Each axis uses its own true resolution. The dpi test also keeps Millimetres from dividing by
    // zero.
    if (dpi && width && height)
        piece += ", " + Millimetres(width, real_x) + " x " + Millimetres(height, real_y);
    line("piece", piece);
    line("auto-focus", st.auto_focus ? (*st.auto_focus ? "on" : "off") : "not given");
    std::string transfer = !st.compression ? "not given"
                           : *st.compression == 7
                               ? "raw bytes (mode 7)"
                               : "runs (mode " + std::to_string(*st.compression) + ")";
    line("raster", "power " + OrUnknown(st.raster_power, "%") + ", speed " +
                       OrUnknown(st.raster_speed, "%") + ", transfer " + transfer);
    std::string rate = !st.vector_rate          ? "not given"
                       : *st.vector_rate == 999 ? "automatic"
                                                : std::to_string(*st.vector_rate) + "%";
    line("vector", "power " + OrUnknown(st.vector_power, "%") + ", speed " +
                       OrUnknown(st.vector_speed, "%") + ", rate " + rate);
    // The two numbers are the first and last rows in job order, which need not be the lowest and
    // highest.
    std::string rows = std::to_string(job.rows.size());
    if (!job.rows.empty())
        rows += " (rows " + std::to_string(job.rows.front().y) + " to " +
                std::to_string(job.rows.back().y) + ")";
    line("rows", rows);
    std::string spans =
        std::to_string(job.span_count) + ", " + std::to_string(job.span_pixels) + " pixels";
    // Left out when no pixel was transferred, because min_power is then still negative.
    if (job.min_power >= 0)
        spans +=
            ", powers " + std::to_string(job.min_power) + " to " + std::to_string(job.max_power);
    line("spans", spans);
    char length[64];
    std::snprintf(length, sizeof length, "%.0f pixels", job.cut_length);
    std::string cuts = std::to_string(job.cuts.size()) + ", total length " + length;
    // A path length mixes both directions, so it is converted with the mean of the two
    // resolutions. The result is approximate when they differ.
    if (dpi) cuts += " (" + Millimetres(job.cut_length, (real_x + real_y) / 2) + ")";
    line("cut paths", cuts);
    line("job size", std::to_string(job.byte_size) + " bytes");
    return out;
}

}  // namespace jobfile
