/*
 * Provides a version number, 16-bit arithmetic, rectangle helpers and a printf-style formatter
 * with a bounded output. The version is fetched through a table of function pointers: the host's
 * own if it has set one, else the built-in one, which reads the environment at each call. The
 * formatter parses one conversion at a time, builds its text in a small buffer, then pads it into
 * a Sink that drops whatever exceeds the limit. The arithmetic and rectangle functions work only
 * on their arguments and keep no state.
 */
#include "host/system.h"

#include <cstdlib>
#include <cstring>

#include "host/host.h"

namespace {

// The major number is in the low byte and the minor in the high byte, so this is 0x0A03.
constexpr uint16_t kDefaultVersion = 3 | (10 << 8);

// "M.mm" from the environment; one minor digit is a decimal fraction ("3.1" is 3.10).
uint16_t Version() {
    const char* v = std::getenv("STAMPQRX_WINVER");
    if (!v || !*v) return kDefaultVersion;
    unsigned major = 0, minor = 0;
    int digits = 0;
    const char* p = v;
    while (*p >= '0' && *p <= '9' && digits < 3)
        major = major * 10 + unsigned(*p++ - '0'), ++digits;
    if (digits == 0 || major > 255 || *p != '.') return kDefaultVersion;
    ++p;
    digits = 0;
    // At most two digits are taken, so "3.100" stops at its last digit, fails the end test below
    // and yields the default. "3.11" gives 0x0B03.
    while (*p >= '0' && *p <= '9' && digits < 2)
        minor = minor * 10 + unsigned(*p++ - '0'), ++digits;
    if (digits == 0 || *p != '\0') return kDefaultVersion;
    if (digits == 1) minor *= 10;
    return uint16_t(major | (minor << 8));
}

const SystemServices kDefault{Version};

constexpr int kLimit = 1024;  // bytes the host's formatter writes, NUL included

// `n` never passes kLimit - 1, which keeps one byte for the terminator. Excess characters are
// dropped silently, and `out` must have room for what the format can produce, up to kLimit bytes.
struct Sink {
    char* out;
    int n = 0;
    void put(char c) {
        if (n < kLimit - 1) out[n++] = c;
    }
    void pad(int count, char c) {
        for (int i = 0; i < count; ++i) put(c);
    }
};

// Digits of v in the given base, most significant first, into buf; answers their count.
int Digits(uint32_t v, unsigned base, bool upper, char* buf) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char tmp[16];
    int n = 0;
    // The body runs at least once, so zero yields "0". Digits come out lowest first and are
    // reversed below.
    do {
        tmp[n++] = set[v % base];
        v /= base;
    } while (v);
    for (int i = 0; i < n; ++i) buf[i] = tmp[n - 1 - i];
    return n;
}

}  // namespace

const SystemServices& DefaultSystem() {
    return kDefault;
}
const SystemServices& System() {
    return Host().system ? *Host().system : kDefault;
}

uint16_t GetVersion() {
    return System().version();
}

// Answers -1 for a zero divisor or a result outside 16 bits, which a caller cannot tell from a
// true quotient of -1.
int16_t MulDiv(int16_t a, int16_t b, int16_t c) {
    if (c == 0) return -1;
    int64_t p = int64_t(a) * b;
    int64_t d = c;
    bool negative = (p < 0) != (d < 0);
    int64_t ap = p < 0 ? -p : p;
    int64_t ad = d < 0 ? -d : d;
    // Works on magnitudes because integer division truncates: 7 * 3 / 2 is (21 + 1) / 2 = 11, and
    // with one sign changed the answer is -11.
    int64_t q = (ap + ad / 2) / ad;  // half away from zero
    int64_t r = negative ? -q : q;
    if (r > 32767 || r < -32768) return -1;
    return int16_t(r);
}

int IsRectEmpty(const RECT* r) {
    // Right and bottom are exclusive, so equal edges mean empty; a null rectangle counts as empty
    // too.
    return !r || r->right <= r->left || r->bottom <= r->top;
}

int IntersectRect(RECT* out, const RECT* a, const RECT* b) {
    if (!out) return 0;
    if (!a || !b || IsRectEmpty(a) || IsRectEmpty(b)) {
        *out = RECT{0, 0, 0, 0};
        return 0;
    }
    // Built in a local first, so `out` may be the same rectangle as `a` or `b`. Rectangles that
    // only touch come out empty.
    RECT r{a->left > b->left ? a->left : b->left, a->top > b->top ? a->top : b->top,
           a->right < b->right ? a->right : b->right,
           a->bottom < b->bottom ? a->bottom : b->bottom};
    if (IsRectEmpty(&r)) {
        *out = RECT{0, 0, 0, 0};
        return 0;
    }
    *out = r;
    return 1;
}

void OffsetRect(RECT* r, int16_t dx, int16_t dy) {
    if (!r) return;
    r->left = int16_t(r->left + dx);
    r->right = int16_t(r->right + dx);
    r->top = int16_t(r->top + dy);
    r->bottom = int16_t(r->bottom + dy);
}

int wvsprintf(char* out, const char* format, va_list args) {
    if (!out) return 0;
    Sink s{out};
    if (!format) {
        out[0] = '\0';
        return 0;
    }
    for (const char* f = format; *f; ++f) {
        if (*f != '%') {
            s.put(*f);
            continue;
        }
        // The position of the '%' is kept so that an unknown conversion can be copied out whole.
        const char* start = f++;
        bool left = false, zero = false;
        for (;; ++f) {
            if (*f == '-')
                left = true;
            else if (*f == '0')
                zero = true;
            else
                break;
        }
        int width = 0;
        // The width is capped after each digit, so a long run of digits cannot overflow the int.
        while (*f >= '0' && *f <= '9')
            width = width * 10 + (*f++ - '0'), width = width > kLimit ? kLimit : width;
        // -1 means no precision was given, which differs from an explicit 0: only the former
        // allows zero filling.
        int precision = -1;
        if (*f == '.') {
            ++f;
            precision = 0;
            while (*f >= '0' && *f <= '9')
                precision = precision * 10 + (*f++ - '0'),
                precision = precision > kLimit ? kLimit : precision;
        }
        bool lng = false;
        if (*f == 'l' || *f == 'L') lng = true, ++f;
        char conv = *f;
        char body[40];
        int len = 0;
        const char* text = body;
        bool negative = false;
        switch (conv) {
            case 'd':
            case 'i': {
                // The caller's int is a 16-bit value unless 'l' says 32 bits.
                int32_t v = lng ? int32_t(va_arg(args, int)) : int32_t(int16_t(va_arg(args, int)));
                // Negated as unsigned, because the magnitude of -2147483648 does not fit an
                // int32_t.
                uint32_t mag = v < 0 ? uint32_t(0) - uint32_t(v) : uint32_t(v);
                negative = v < 0;
                len = Digits(mag, 10, false, body);
                break;
            }
            case 'u':
            case 'x':
            case 'X': {
                unsigned raw = va_arg(args, unsigned);
                // Without 'l' only the low 16 bits count, so an argument of -1 prints as 65535.
                uint32_t v = lng ? uint32_t(raw) : uint32_t(uint16_t(raw));
                len = Digits(v, conv == 'u' ? 10 : 16, conv == 'X', body);
                break;
            }
            case 'c':
                body[0] = char(va_arg(args, int));
                len = 1;
                break;
            case 's': {
                text = va_arg(args, const char*);
                // The replacement text obeys the precision like any other: "%.3s" gives "(nu".
                if (!text) text = "(null)";
                len = 0;
                while (text[len] && (precision < 0 || len < precision) && len < kLimit) ++len;
                break;
            }
            case '%':
                s.put('%');
                continue;
            default:
                // Unknown or truncated conversion: copy it as text.
                for (const char* c = start; c <= f && *c; ++c) s.put(*c);
                // When the format ends inside a conversion, stepping back lets the loop's own
                // increment land on the terminator instead of beyond it.
                if (!*f) --f;
                continue;
        }
        bool numeric = conv != 's' && conv != 'c';
        // For numbers the precision is a minimum digit count: -42 with "%.5d" gets three zeros and
        // prints as -00042.
        int digits_pad = numeric && precision > len ? precision - len : 0;
        int total = len + digits_pad + (negative ? 1 : 0);
        int fill = width > total ? width - total : 0;
        bool zero_fill = zero && !left && numeric && precision < 0;
        if (!left && !zero_fill) s.pad(fill, ' ');
        // The sign goes out after blanks but before zeros: "%6d" of -42 gives three blanks and
        // -42, "%06d" gives -00042.
        if (negative) s.put('-');
        if (zero_fill) s.pad(fill, '0');
        s.pad(digits_pad, '0');
        for (int i = 0; i < len; ++i) s.put(text[i]);
        if (left) s.pad(fill, ' ');
    }
    out[s.n] = '\0';
    return s.n;
}

int wsprintf(char* out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = wvsprintf(out, format, args);
    va_end(args);
    return n;
}
