/*
 * Reads a page in a forked child and carries it to the parent through a pipe. The reply is one tag
 * byte, 'P' for a page or 'E' for an error text, and then the payload. The parent collects it
 * until end of file, reaps the child and only then decodes. SerializePage and DeserializePage must
 * handle the same fields with the same types in the same order, because the stream carries no
 * field names. Values travel in their memory layout, which fits since both ends are one program.
 */
#include "print/page_loader.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <type_traits>

namespace {

struct Writer {
    std::string out;
    std::map<const DesignClipShape*, uint32_t> clips;  // shared clips go once, then by number
    template <typename T>
    void Put(const T& v) {
        static_assert(std::is_trivially_copyable_v<T>);
        out.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    // The count goes first as 64 bits, then the points as one block; Reader::Points expects this
    // form.
    void Points(const std::vector<DesignPoint>& points) {
        Put(uint64_t(points.size()));
        out.append(reinterpret_cast<const char*>(points.data()),
                   points.size() * sizeof(DesignPoint));
    }
};

// A short read clears ok, which stays false, and later Get calls return zero values. Callers can
// therefore read several fields in a row and test ok once.
struct Reader {
    const std::string& in;
    size_t at = 0;
    bool ok = true;
    template <typename T>
    T Get() {
        T v{};
        // The test compares against the bytes left because at never passes in.size(), so the
        // subtraction cannot wrap, while at plus a huge length could.
        if (!ok || in.size() - at < sizeof v) {
            ok = false;
            return v;
        }
        std::memcpy(&v, in.data() + at, sizeof v);
        at += sizeof v;
        return v;
    }
    bool Bytes(void* to, uint64_t n) {
        if (!ok || in.size() - at < n) return ok = false;
        // An empty vector may hand over a null pointer, which memcpy must not get even for zero
        // bytes.
        if (n) std::memcpy(to, in.data() + at, n);
        at += n;
        return true;
    }
    std::vector<DesignPoint> Points() {
        uint64_t n = Get<uint64_t>();
        std::vector<DesignPoint> points;
        // The count is checked by division before the resize, so a damaged count neither overflows
        // the multiplication nor asks for huge memory.
        if (!ok || n > (in.size() - at) / sizeof(DesignPoint)) {
            ok = false;
            return points;
        }
        points.resize(n);
        Bytes(points.data(), n * sizeof(DesignPoint));
        return points;
    }
};

// A pipe may take only part of a large buffer, so the loop goes on from what was accepted. An
// interrupted write is tried again; another error ends it with false.
bool WriteAllTo(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

}  // namespace

std::string SerializePage(const DesignPage& page) {
    Writer w;
    w.Put(page.width_pt);
    w.Put(page.height_pt);
    w.Put(page.dpi_x);
    w.Put(page.dpi_y);
    w.Put(page.mirrored);
    w.Put(page.width_px);
    w.Put(page.height_px);
    w.Put(uint64_t(page.primitives.size()));
    for (const DesignPrimitive& p : page.primitives) {
        // The variant's index is the kind byte. DeserializePage maps 0 to polyline, 1 to polygon
        // and 2 to image, so reordering the variant means changing both functions.
        w.Put(uint8_t(p.shape.index()));
        w.Put(p.bounds);
        w.Put(bool(p.clip));
        if (p.clip) w.Put(*p.clip);
        w.Put(p.added_fence);
        // Number 0 means no clip shape. A shape seen for the first time gets the next number and
        // its outlines follow; later uses write the number alone. Two primitives sharing the first
        // shape write 1 with outlines, then just 1.
        if (!p.clip_shape) {
            w.Put(uint32_t(0));
        } else if (auto known = w.clips.find(p.clip_shape.get()); known != w.clips.end()) {
            w.Put(known->second);
        } else {
            const uint32_t number = uint32_t(w.clips.size() + 1);
            w.clips.emplace(p.clip_shape.get(), number);
            w.Put(number);
            w.Put(uint64_t(p.clip_shape->outlines.size()));
            for (const auto& outline : p.clip_shape->outlines) w.Points(outline);
        }
        if (const auto* line = std::get_if<DesignPolyline>(&p.shape)) {
            w.Points(line->points);
            w.Put(line->pen_width);
            w.Put(line->colour);
            w.Put(line->closed);
        } else if (const auto* fill = std::get_if<DesignPolygon>(&p.shape)) {
            w.Put(uint64_t(fill->subpaths.size()));
            for (const auto& sub : fill->subpaths) w.Points(sub);
            w.Put(fill->rule);
            w.Put(fill->colour);
        } else if (const auto* image = std::get_if<DesignImage>(&p.shape)) {
            w.Put(image->width);
            w.Put(image->height);
            w.Put(image->channels);
            w.Put(image->dest);
            w.Put(uint64_t(image->pixels.size()));
            w.out.append(reinterpret_cast<const char*>(image->pixels.data()), image->pixels.size());
        }
    }
    return w.out;
}

bool DeserializePage(const std::string& bytes, DesignPage& page) {
    static_assert(std::variant_size_v<decltype(DesignPrimitive::shape)> == 3,
                  "a new kind of primitive needs its form here");
    Reader r{bytes};
    std::vector<std::shared_ptr<const DesignClipShape>> clips;
    page = DesignPage{};
    page.width_pt = r.Get<double>();
    page.height_pt = r.Get<double>();
    page.dpi_x = r.Get<double>();
    page.dpi_y = r.Get<double>();
    page.mirrored = r.Get<bool>();
    page.width_px = r.Get<int32_t>();
    page.height_px = r.Get<int32_t>();
    uint64_t count = r.Get<uint64_t>();
    // Testing r.ok here ends the loop at the first short read, even when the count itself is
    // damaged.
    for (uint64_t i = 0; i < count && r.ok; ++i) {
        DesignPrimitive p;
        uint8_t kind = r.Get<uint8_t>();
        p.bounds = r.Get<DesignRect>();
        if (r.Get<bool>()) p.clip = r.Get<DesignRect>();
        p.added_fence = r.Get<bool>();
        const uint32_t clip_number = r.Get<uint32_t>();
        // Numbers are handed out in sequence, so a valid one is at most one past the shapes
        // already read. Exactly one past announces a new shape, whose outlines come next; 0 stands
        // for none.
        if (clip_number > clips.size() + 1) return false;
        if (clip_number == clips.size() + 1) {
            auto shape = std::make_shared<DesignClipShape>();
            uint64_t outlines = r.Get<uint64_t>();
            for (uint64_t o = 0; o < outlines && r.ok; ++o) shape->outlines.push_back(r.Points());
            clips.push_back(std::move(shape));
        }
        // Primitives with the same number get the same pointer back, which lets a later pass tell
        // by address that the clip has not changed.
        if (clip_number > 0) p.clip_shape = clips[clip_number - 1];
        if (kind == 0) {
            DesignPolyline line;
            line.points = r.Points();
            line.pen_width = r.Get<int32_t>();
            line.colour = r.Get<uint32_t>();
            line.closed = r.Get<bool>();
            p.shape = std::move(line);
        } else if (kind == 1) {
            DesignPolygon fill;
            uint64_t subs = r.Get<uint64_t>();
            for (uint64_t s = 0; s < subs && r.ok; ++s) fill.subpaths.push_back(r.Points());
            fill.rule = r.Get<FillRule>();
            fill.colour = r.Get<uint32_t>();
            p.shape = std::move(fill);
        } else if (kind == 2) {
            DesignImage image;
            image.width = r.Get<int32_t>();
            image.height = r.Get<int32_t>();
            image.channels = r.Get<int32_t>();
            image.dest = r.Get<DesignRect>();
            uint64_t n = r.Get<uint64_t>();
            // The pixel count is held against the bytes left before memory is set aside for it.
            if (!r.ok || n > bytes.size() - r.at) return false;
            image.pixels.resize(n);
            r.Bytes(image.pixels.data(), n);
            p.shape = std::move(image);
        } else {
            return false;
        }
        page.primitives.push_back(std::move(p));
    }
    // Bytes left over mean that writer and reader disagree on the form, so they fail the page as a
    // short stream does. After a failure the page may be partly filled.
    return r.ok && r.at == bytes.size();
}

PageLoad LoadPageApart(Document& doc, int index, const DocumentOptions& options, DesignPage& page,
                       std::string& error, const std::function<bool()>& cancelled) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = std::string("cannot start the page reader: ") + std::strerror(errno);
        return PageLoad::kFailed;
    }
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        error = std::string("cannot start the page reader: ") + std::strerror(errno);
        return PageLoad::kFailed;
    }
    if (pid == 0) {
        // The child reads the page and hands it over; it leaves the parent's files and exit
        // handlers alone.
        close(fds[0]);
        signal(SIGINT, SIG_IGN);  // the parent decides, and kills the child
        signal(SIGHUP, SIG_IGN);
        signal(SIGTERM, SIG_DFL);  // never the parent's clean-up of its temporary files
        DesignPage loaded;
        std::string why;
        std::string reply;
        if (doc.LoadPage(index, options, loaded, why))
            reply = "P" + SerializePage(loaded);
        else
            reply = "E" + why;
        // Exit status 0 vouches for a reply written in full; the parent refuses the bytes on
        // another status.
        _exit(WriteAllTo(fds[1], reply) ? 0 : 1);
    }
    // The parent must drop its own write end, or the pipe would never report end of file once the
    // child is done.
    close(fds[1]);
    std::string reply;
    bool stopped = false;
    char buf[65536];
    for (;;) {
        if (cancelled && cancelled()) {
            stopped = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        // The 20 ms limit brings the loop back to the cancel test even while the child sends
        // nothing.
        int r = poll(&p, 1, 20);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) continue;
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        reply.append(buf, size_t(n));
    }
    close(fds[0]);
    // The kill comes before the wait, since a reader stuck in its work would otherwise hold the
    // parent in waitpid. The wait is needed on both paths, so that no zombie process stays behind.
    if (stopped) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (stopped) return PageLoad::kCancelled;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || reply.empty()) {
        error = "the page reader stopped (" +
                std::string(WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "no page") + ")";
        return PageLoad::kFailed;
    }
    if (reply[0] == 'E') {
        error = reply.substr(1);
        return PageLoad::kFailed;
    }
    if (reply[0] != 'P' || !DeserializePage(reply.substr(1), page)) {
        error = "the page reader answered garbage";
        return PageLoad::kFailed;
    }
    return PageLoad::kLoaded;
}
