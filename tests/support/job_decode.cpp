/*
 * Test support for print jobs, in two halves. SpoolCapture replaces the host's spool services with
 * static functions that record the calls and bytes of each job. DecodeJob then turns such bytes
 * into PJL lines, PCL escapes, HP-GL text and raster rows. The decoder walks the stream with one
 * cursor, keeps modes such as raster and HP-GL between escapes, and stops at the first error.
 */
#include "tests/support/job_decode.h"

#include <cmath>

// The service functions receive no context pointer, so they reach the recorder through this one.
// One capture may be alive at a time.
SpoolCapture* SpoolCapture::current_ = nullptr;

namespace {
HostTable SpoolOnly(const SpoolServices* services) {
    HostTable t;
    t.spool = services;
    return t;
}
}  // namespace

SpoolCapture::SpoolCapture()
    : services_{Open, StartPage, Write, EndPage, Close, Delete, QueryAbort},
      override_(SpoolOnly(&services_)) {
    current_ = this;
}

SpoolCapture::~SpoolCapture() {
    current_ = nullptr;
}

// Handles are positions in jobs_ counted from 1, as 0 is what a failed Open returns. Use of an
// unknown, closed or deleted job is counted in stray_ and yields null, which the callers turn into
// SP_ERROR.
SpoolCapture::Job* SpoolCapture::Live(uint16_t handle) {
    if (handle == 0 || handle > jobs_.size()) {
        ++stray_;
        return nullptr;
    }
    Job& j = jobs_[handle - 1];
    if (j.closed || j.deleted) {
        ++stray_;
        return nullptr;
    }
    return &j;
}

uint16_t SpoolCapture::Open(const char* port, const char* document, uint16_t hdc) {
    SpoolCapture* s = current_;
    // The flag works once: it is cleared here, and no job is recorded for the failed call.
    if (s->failOpen_) {
        s->failOpen_ = false;
        return 0;
    }
    Job j;
    j.port = port ? port : "";
    j.document = document ? document : "";
    j.hdc = hdc;
    s->jobs_.push_back(std::move(j));
    return uint16_t(s->jobs_.size());
}

int16_t SpoolCapture::StartPage(uint16_t job) {
    Job* j = current_->Live(job);
    if (!j) return SP_ERROR;
    j->events += 'S';
    ++j->openPages;
    return 1;
}

int16_t SpoolCapture::EndPage(uint16_t job) {
    Job* j = current_->Live(job);
    if (!j) return SP_ERROR;
    j->events += 'E';
    --j->openPages;
    return 1;
}

int16_t SpoolCapture::Write(uint16_t job, const void* bytes, uint16_t count) {
    Job* j = current_->Live(job);
    if (!j) return SP_ERROR;
    std::string piece(static_cast<const char*>(bytes), count);
    j->bytes += piece;
    j->writes.push_back(std::move(piece));
    // Writes in a row leave a single W, so a page reads SWE however its data was split. The
    // separate pieces are kept in writes.
    if (j->events.empty() || j->events.back() != 'W') j->events += 'W';
    // The count can reach 65535 but the result is signed, so a large write would look like an
    // error if it were not capped. All its bytes are recorded regardless.
    return int16_t(count > 0x7FFF ? 0x7FFF : count);
}

int16_t SpoolCapture::Close(uint16_t job) {
    Job* j = current_->Live(job);
    if (!j) return SP_ERROR;
    j->events += 'C';
    // The job is marked closed before the forced failure is considered, so a second Close after a
    // failed one counts as stray.
    j->closed = true;
    if (current_->failClose_) {
        current_->failClose_ = false;
        return SP_ERROR;
    }
    return 1;
}

int16_t SpoolCapture::Delete(uint16_t job, uint16_t) {
    Job* j = current_->Live(job);
    if (!j) return SP_ERROR;
    j->events += 'D';
    j->deleted = true;
    return 1;
}

int16_t SpoolCapture::QueryAbort(uint16_t, int16_t) {
    return 1;
}

std::string Esc(const std::string& rest) {
    return "\x1b" + rest;
}

std::vector<PclEscape> DecodedJob::Find(const std::string& key) const {
    std::vector<PclEscape> out;
    for (const PclEscape& e : escapes)
        if (e.key == key) out.push_back(e);
    return out;
}

namespace {

// Holds a reference to the bytes, which must outlive it. The cursor i moves on once an escape,
// line or HP-GL stretch is consumed.
struct Decoder {
    const std::string& b;
    DecodedJob job;
    size_t i = 0;
    bool inRaster = false;
    bool inHpgl = false;
    // Set by *pX inside raster and not reset by a new row, so a row without its own position
    // starts at the previous one.
    int32_t x = 0;

    explicit Decoder(const std::string& bytes) : b(bytes) {}

    uint8_t at(size_t k) const { return static_cast<uint8_t>(b[k]); }

    void Fail(const std::string& what, size_t where) {
        // The first error is kept, since later ones would just follow from it.
        if (!job.ok) return;
        job.ok = false;
        job.error = what + " at offset " + std::to_string(where);
    }

    // A value: optional sign, digits, optional fraction (kept as its integer part).
    bool Value(size_t& j, int32_t* value, bool* has) {
        bool negative = false;
        if (j < b.size() && (b[j] == '+' || b[j] == '-')) negative = b[j] == '-', ++j;
        int64_t v = 0;
        bool digits = false;
        while (j < b.size() && b[j] >= '0' && b[j] <= '9') {
            v = v * 10 + (b[j] - '0');
            // Capping at every digit keeps a long number within 32 bits and the 64-bit sum from
            // overflowing.
            if (v > 0x7FFFFFFF) v = 0x7FFFFFFF;
            digits = true;
            ++j;
        }
        if (j < b.size() && b[j] == '.') {
            ++j;
            while (j < b.size() && b[j] >= '0' && b[j] <= '9') ++j, digits = true;
        }
        *value = int32_t(negative ? -v : v);
        *has = digits;
        return true;
    }

    // Consumes the data after *bW and moves j past it. In mode 7, n is a count of raw bytes that
    // form a span of their own; in the other modes it describes one run.
    void Data(size_t& j, int32_t n, size_t escAt) {
        if (!inRaster || job.rows.empty()) return Fail("raster data outside a row", escAt);
        std::vector<RasterSpan>& spans = job.rows.back().spans;
        if (job.transferMode == 7) {
            if (n < 0 || j + size_t(n) > b.size()) return Fail("raw data past the end", escAt);
            RasterSpan span;
            span.x = x;
            span.power.assign(b.begin() + long(j), b.begin() + long(j) + n);
            j += size_t(n);
            spans.push_back(std::move(span));
            return;
        }
        if (job.transferMode < 0) return Fail("raster data before the transfer mode", escAt);
        if (n < 0 || j >= b.size()) return Fail("run without its value", escAt);
        RasterRun run;
        // The value is one less than the length, so 0 still means one sample.
        run.count = uint32_t(n) + 1;
        uint8_t v0 = at(j++);
        // The high bit marks a sloped run, whose end value follows in a second byte. With n = 3
        // and the bytes 0x8A 0x28, the run goes from 10 to 40 in four samples: 10, 20, 30, 40.
        if (v0 & 0x80) {
            if (j >= b.size()) return Fail("sloped run without its last value", escAt);
            run.sloped = true;
            run.first = v0 & 0x7F;
            run.last = at(j++);
        } else {
            run.first = run.last = v0;
        }
        // Runs that follow each other without a new position belong to the same span.
        if (!continueSpan || spans.empty()) {
            RasterSpan span;
            span.x = x;
            spans.push_back(std::move(span));
        }
        RasterSpan& span = spans.back();
        for (uint32_t k = 0; k < run.count; ++k) {
            // A single sample takes the first value, which also avoids dividing by zero.
            double v = run.count == 1
                           ? run.first
                           : run.first + (double(run.last) - run.first) * k / double(run.count - 1);
            span.power.push_back(uint8_t(std::lround(v)));
        }
        span.runs.push_back(run);
        continueSpan = true;
    }

    void Parameter(char param, char group, char term, bool has, int32_t value, size_t escAt,
                   size_t& j) {
        PclEscape e;
        // The terminator is put in upper case, so a combined escape gives the same keys as
        // separate ones: ESC*p10x20Y is recorded as *pX with 10 and *pY with 20.
        e.key = std::string(1, param) + (group ? std::string(1, group) : std::string()) +
                char(term >= 'a' && term <= 'z' ? term - 32 : term);
        e.hasValue = has;
        e.value = value;
        e.offset = escAt;
        job.escapes.push_back(e);
        if (e.key == "*bM")
            job.transferMode = value;
        else if (e.key == "*rA")
            inRaster = true, job.rasterStarted = true;
        else if (e.key == "*rC")
            inRaster = false, job.rasterEnded = true;
        else if (e.key == "%B")
            inHpgl = true;
        else if (inRaster && e.key == "*pY") {
            RasterRow row;
            row.y = value;
            job.rows.push_back(row);
            continueSpan = false;
        } else if (inRaster && e.key == "*pX") {
            x = value;
            continueSpan = false;
        } else if (e.key == "*bW") {
            Data(j, value, escAt);
        }
    }

    void Escape() {
        size_t escAt = i;
        if (i + 1 >= b.size()) return Fail("lone ESC", escAt), void(i = b.size());
        uint8_t c = at(i + 1);
        // A parameterised escape: an optional group letter, then values with terminators.
        // ESC%-12345X has no group and gives the key %X with -12345.
        if (c >= 0x21 && c <= 0x2F) {
            size_t j = i + 2;
            char group = 0;
            if (j < b.size() && at(j) >= 0x60 && at(j) <= 0x7E) group = b[j++];
            for (;;) {
                int32_t value;
                bool has;
                Value(j, &value, &has);
                if (j >= b.size()) return Fail("unfinished escape", escAt), void(i = b.size());
                uint8_t t = at(j++);
                // A lower-case terminator means another parameter follows under the same group; an
                // upper-case one ends the escape.
                bool combined = t >= 0x60 && t <= 0x7E;
                if (!combined && !(t >= 0x40 && t <= 0x5E))
                    return Fail("bad escape terminator", escAt), void(i = j);
                Parameter(char(c), group, char(t), has, value, escAt, j);
                if (!job.ok) return void(i = b.size());
                if (!combined) break;
            }
            i = j;
        } else if (c >= 0x30 && c <= 0x7E) {
            PclEscape e;
            e.key = std::string(1, char(c));
            e.offset = escAt;
            job.escapes.push_back(e);
            if (c == 'E') inRaster = false;
            i += 2;
        } else {
            Fail("unknown escape", escAt);
            i = b.size();
        }
    }

    void Run() {
        while (i < b.size() && job.ok) {
            if (at(i) == 0x1B) {
                // Any escape ends HP-GL. The flag must be cleared before Escape runs, because a %B
                // there sets it again.
                inHpgl = false;
                Escape();
            } else if (inHpgl) {
                size_t end = b.find('\x1b', i);
                if (end == std::string::npos) end = b.size();
                job.hpgl += b.substr(i, end - i);
                i = end;
            } else if (b.compare(i, 4, "@PJL") == 0) {
                size_t end = b.find('\n', i);
                if (end == std::string::npos) return Fail("PJL line without its end", i);
                std::string line = b.substr(i, end - i);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                job.pjl.push_back(line);
                i = end + 1;
            } else {
                job.trailing += b[i++];
            }
        }
    }

    // True while runs follow each other directly. A new row or column clears it, so the next run
    // opens a new span.
    bool continueSpan = false;
};

}  // namespace

DecodedJob DecodeJob(const std::string& bytes) {
    Decoder d(bytes);
    d.Run();
    return d.job;
}
