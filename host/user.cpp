/*
 * Sends message boxes to the sink in the host table, or to one line on standard error when the
 * host names none. A MessageBoxCapture overrides that table while it lives. g_capture links the
 * newest capture to the one before it, so nested captures must be destroyed in reverse order of
 * construction.
 */
#include "host/user.h"

#include <cstdio>

#include "host/host.h"

namespace {

// The low four bits hold the button set, so icon bits are masked off: MB_YESNO | MB_ICONHAND is
// 0x14, masked to 4.
int16_t DefaultAnswer(uint16_t flags) {
    return (flags & 0x000F) == MB_YESNO ? IDYES : IDOK;
}

int16_t ToStderr(uint16_t owner, const char* text, const char* caption, uint16_t flags) {
    std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
    return DefaultAnswer(flags);
}

const UserServices kDefault{ToStderr};

MessageBoxCapture* g_capture = nullptr;

}  // namespace

const UserServices& DefaultUser() {
    return kDefault;
}
const UserServices& User() {
    return Host().user ? *Host().user : kDefault;
}

int16_t MessageBox(uint16_t owner, const char* text, const char* caption, uint16_t flags) {
    return User().message_box(owner, text, caption, flags);
}

struct MessageBoxCapture::Override {
    HostOverride host;
    explicit Override(const HostTable& t) : host(t) {}
};

MessageBoxCapture::MessageBoxCapture(int16_t answer)
    : answer_(answer), outer_(g_capture), services_{Record}, override_(nullptr) {
    g_capture = this;
    HostTable t;
    t.user = &services_;
    override_ = new Override(t);
}

MessageBoxCapture::~MessageBoxCapture() {
    // The override goes first, while services_, which its table points at, still exists.
    delete override_;
    g_capture = outer_;
}

int16_t MessageBoxCapture::Record(uint16_t owner, const char* text, const char* caption,
                                  uint16_t flags) {
    MessageBoxCapture* c = g_capture;
    if (!c) return ToStderr(owner, text, caption, flags);
    c->boxes_.push_back({owner, caption ? caption : "", text ? text : "", flags});
    return c->answer_;
}
