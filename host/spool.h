// The print spooler. A job's bytes reach the port's destination in order and unchanged; the
// destination appears only when the job is closed.
#pragma once
#include <cstdint>
#include <string>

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

// The spooler's error answer.
constexpr int16_t SP_ERROR = -1;

uint16_t OpenJob(const char* port, const char* document, uint16_t hdc);
int16_t StartSpoolPage(uint16_t job);
int16_t WriteSpool(uint16_t job, const void* bytes, uint16_t count);
int16_t EndSpoolPage(uint16_t job);
int16_t CloseJob(uint16_t job);
int16_t DeleteJob(uint16_t job, uint16_t flags);
int16_t QueryAbort(uint16_t hdc, int16_t reserved);

// The built-in spooler's choices, for the graphics layer and the front end:
//
// Where a port's job goes: the port itself when it is a path (contains '/'), else
// "<stem>.prn" in $STAMPQRX_SPOOL (default: the current directory). The stem is the port name
// without a trailing ':' with every character other than letters, digits, '-' and '_' replaced by
// '_', so that it always names a plain file inside the spool folder; an empty port gives
// "stampqrx".
std::string SpoolDestination(const char* port);

// Connects a port to a file, as the host's printer set-up does for printing to a file: jobs for
// the port then go to `path`. An empty or null path removes the connection.
void ConnectPort(const char* port, const char* path);

// Sends the jobs of one device context to `path`, whatever its port: how a device context is
// created for printing to a file. An empty or null path removes the choice.
void SetJobDestination(uint16_t hdc, const char* path);

// Marks the job of a device context as cancelled (QueryAbort then answers FALSE for it) or clears
// the mark. Used by the graphics layer, e.g. on Ctrl-C.
void SetJobCancelled(uint16_t hdc, bool cancelled);

// Jobs opened and not yet closed or deleted (their temporary files exist).
uint32_t SpoolOpenJobs();
