// The print spooler. A job's bytes reach the port's destination in order and unchanged; the
// destination appears only when the job is closed.
#pragma once
#include <cstdint>

struct SpoolServices {
    uint16_t (*open_job)(const char* port, const char* document, uint16_t hdc);
    int16_t (*start_page)(uint16_t job);
    int16_t (*write)(uint16_t job, const void* bytes, uint16_t count);
    int16_t (*end_page)(uint16_t job);
    int16_t (*close_job)(uint16_t job);
    int16_t (*delete_job)(uint16_t job, uint16_t flags);
    // FALSE (0) when the user cancelled the job of this device context.
    int16_t (*query_abort)(uint16_t hdc, int16_t reserved);
};

const SpoolServices& DefaultSpool();
const SpoolServices& Spool();

uint16_t OpenJob(const char* port, const char* document, uint16_t hdc);
int16_t StartSpoolPage(uint16_t job);
int16_t WriteSpool(uint16_t job, const void* bytes, uint16_t count);
int16_t EndSpoolPage(uint16_t job);
int16_t CloseJob(uint16_t job);
int16_t DeleteJob(uint16_t job, uint16_t flags);
int16_t QueryAbort(uint16_t hdc, int16_t reserved);
