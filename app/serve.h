// The printer server behind `stampqrx serve`: what its parts share.
#pragma once
#include <pappl/pappl.h>

#include <string>
#include <vector>

#include "app/serve_options.h"

// The engraver's own job format: what the filters hand to the device.
constexpr const char* kNativeFormat = "application/vnd.vorlan-stamp";
constexpr const char* kDriverName = "quarrix-stamp";
constexpr const char* kDefaultDriverPort = "LPT1:";

struct ServeConfig {
    std::string state;  // the state folder
    std::string work;   // job work folders, inside it
    std::string self;   // this program, for the job processes
    int job_cpu_seconds = 120;
    long job_memory_mb = 2048;
    int job_wall_seconds = 600;
};
extern ServeConfig g_serve;

// The driver's printer and port behind an IPP printer.
struct DriverPrinter {
    std::string printer, port;
};
DriverPrinter DriverPrinterOf(pappl_printer_t* printer);

// The printer's vendor options, with its presets as they are stored now.
std::vector<VendorOption> PrinterOptions(const DriverPrinter& dp);

// Document filters (PDF, SVG, PNG, JPEG) and the raster callbacks (PWG and Apple raster).
bool FilterDocument(pappl_job_t* job, pappl_device_t* device, void* data);
bool RasterStartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);
bool RasterStartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device,
                     unsigned page);
bool RasterWriteLine(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device,
                     unsigned y, const unsigned char* line);
bool RasterEndPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device,
                   unsigned page);
bool RasterEndJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);

// Registers the device schemes: our file: devices (folders and files), the library's others.
void AddFileDevices();

// The job process: `stampqrx serve --run-job ...`, started by the server for each document.
int RunJobProcess(int argc, char** argv);
