/*
 * Owns the process-wide table of service groups, and swaps chosen groups for an override's
 * lifetime.
 */
#include "host/host.h"

HostTable& Host() {
    static HostTable table;
    return table;
}

// Copies the table before changing it; null groups leave the installed ones alone.
HostOverride::HostOverride(const HostTable& replacement) : saved_(Host()) {
    HostTable& t = Host();
    if (replacement.memory) t.memory = replacement.memory;
    if (replacement.profile) t.profile = replacement.profile;
    if (replacement.environment) t.environment = replacement.environment;
    if (replacement.spool) t.spool = replacement.spool;
    if (replacement.user) t.user = replacement.user;
    if (replacement.system) t.system = replacement.system;
    if (replacement.render) t.render = replacement.render;
    if (replacement.dialog) t.dialog = replacement.dialog;
    if (replacement.files) t.files = replacement.files;
}

// Restores the whole copy, so nested overrides must end in reverse order.
HostOverride::~HostOverride() {
    Host() = saved_;
}
