// The host's environment store: one settings record per key (a port or device name), kept in
// memory for the life of the process. Keys compare without regard to ASCII case.
#pragma once
#include <cstdint>

struct EnvironmentServices {
    int16_t (*get)(const char* key, void* out, uint16_t size);
    int16_t (*set)(const char* key, const void* data, uint16_t size);
};

const EnvironmentServices& DefaultEnvironment();
const EnvironmentServices& Environment();

// Copies at most `size` bytes of the record under `key` and answers how many; 0 when there is none.
// A null `out` answers the size of the record.
int16_t GetEnvironment(const char* key, void* out, uint16_t size);
// Keeps a copy of `size` bytes under `key` and answers `size`; size 0 deletes the record and
// answers -1; a null key or data answers 0.
int16_t SetEnvironment(const char* key, const void* data, uint16_t size);

// Test seam: forgets every record of the built-in store.
void ClearEnvironmentStore();
