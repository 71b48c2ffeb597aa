/*
 * Keeps settings records in one process-wide map and reaches it through a replaceable pair of
 * function pointers. The public calls look the pair up each time, so an installed override takes
 * effect at once.
 */
#include "host/environment.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/host.h"

namespace {

// Folds A to Z only, whatever the locale: "LPT1" and "lpt1" share a record, accented bytes stay
// distinct.
std::string Folded(const char* key) {
    std::string k = key;
    for (char& c : k)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return k;
}

std::map<std::string, std::vector<uint8_t>>& Records() {
    static std::map<std::string, std::vector<uint8_t>> records;
    return records;
}

int16_t Get(const char* key, void* out, uint16_t size) {
    if (!key) return 0;
    auto it = Records().find(Folded(key));
    if (it == Records().end()) return 0;
    const auto& bytes = it->second;
    // The answer is an int16_t, so sizes stop at 32767.
    size_t stored = std::min<size_t>(bytes.size(), 0x7FFF);
    if (!out) return int16_t(stored);
    size_t n = std::min<size_t>(stored, size);
    std::memcpy(out, bytes.data(), n);
    return int16_t(n);
}

int16_t Set(const char* key, const void* data, uint16_t size) {
    if (!key) return 0;
    // Tested before the data pointer, so a null pointer with size 0 still deletes. The answer is
    // -1 even if no record existed.
    if (size == 0) {
        Records().erase(Folded(key));
        return -1;
    }
    if (!data || size > 0x7FFF) return 0;
    const auto* p = static_cast<const uint8_t*>(data);
    Records()[Folded(key)].assign(p, p + size);
    return int16_t(size);
}

const EnvironmentServices kDefault{Get, Set};

}  // namespace

const EnvironmentServices& DefaultEnvironment() {
    return kDefault;
}
const EnvironmentServices& Environment() {
    return Host().environment ? *Host().environment : kDefault;
}

int16_t GetEnvironment(const char* key, void* out, uint16_t size) {
    return Environment().get(key, out, size);
}
int16_t SetEnvironment(const char* key, const void* data, uint16_t size) {
    return Environment().set(key, data, size);
}

void ClearEnvironmentStore() {
    Records().clear();
}
