// stampqrx serve: the engraver as a network printer (IPP Everywhere), with a web interface.
//   stampqrx serve [--port N] [--listen ADDRESS] [--state DIR] [--job-cpu S] [--job-memory MB]
//   stampqrx serve add NAME --device URI [--port PORT] | remove NAME | list   [--state DIR]
//   stampqrx serve submit|shutdown|jobs|cancel|status|... (the printer library's own commands)
#include "app/serve_cmd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/profile_lock.h"
#include "app/serve.h"
#include "driver/enable.h"
#include "driver/entry_points.h"
#include "host/profile.h"
#include "settings/presets.h"
#include "settings/profile_settings.h"
#include "settings/settings_record.h"

// RunServe fills in the paths before it enters the library, because SystemCallback and the state
// file path depend on them. The --run-job branch returns before that.
ServeConfig g_serve;

namespace {

namespace fs = std::filesystem;

// Serialises calls into the driver from the server's threads. PresetNames and LoadRecord take no
// lock themselves and rely on the caller holding this one. Where g_synced_mutex is needed too,
// this one is taken first; keep that order to avoid a deadlock. It is not recursive, so
// PrinterOptions, which locks it, must not be called while it is held.
std::mutex g_driver_mutex;

struct ServerOptions {
    int port = 8631;
    std::vector<std::string> listen;
    std::string log_level = "info";
};
// Set by RunServe while parsing and read by SystemCallback, which gets no data pointer of its own
// from the library.
ServerOptions g_server;

constexpr const char* kDeviceIdBase = "MFG:Vorlan;MDL:Quarrix Stamp;CMD:PJL,PCL,HPGL2;";
// The device ID is where a printer's driver port is kept: AddPrinter appends this key, the port
// and a semicolon, and DriverPrinterOf reads them back. The port may itself end in a colon, as in
// LPT1:, so the semicolon alone ends the value.
constexpr const char* kPortKey = "X-STAMPQRX-PORT:";
constexpr const char* kFooter =
    "Vorlan Quarrix Stamp engraver &middot; settings are stored in the driver's profile";

std::string StateFile() {
    return g_serve.state + "/state.conf";
}

// The values of a printer's options as the server shows them: the vendor options by name, plus
// "printer-resolution" (dpi) and "media" (WIDTHxLENGTH, hundredths of a millimetre).
using OptionValues = std::map<std::string, std::string>;

// Guards g_synced, the baseline that StoreChanges compares with to find what the web page changed.
std::mutex g_synced_mutex;
std::map<std::string, OptionValues> g_synced;  // by printer name: its defaults when last in step

// Splits the driver's comma-separated list and drops empty items, so "Fine,,Deep" gives Fine and
// Deep and an empty buffer gives no names.
std::vector<std::string> PresetNames(const DriverPrinter& dp) {
    char list[kPresetListSize] = {};
    std::vector<std::string> names;
    ReadPresetList(dp.printer.c_str(), dp.port.c_str(), list);
    std::string all = list;
    size_t start = 0;
    while (start < all.size()) {
        size_t comma = all.find(',', start);
        if (comma == std::string::npos) comma = all.size();
        std::string n = all.substr(start, comma - start);
        if (!n.empty()) names.push_back(n);
        start = comma + 1;
    }
    return names;
}

// The stored record of a printer, mended and stored back when the profile needs it.
bool LoadRecord(const DriverPrinter& dp, DEVMODE& dm) {
    // Starts as a failure and is replaced by the driver's answer, where a negative value means the
    // record could not be had. The call runs under the profile's lock because it may write the
    // mended record back.
    int16_t result = -1;
    WithProfileLock([&] {
        dm = DEVMODE{};
        result = EXTDEVICEMODE(0, 0, &dm, dp.printer.c_str(), dp.port.c_str(), nullptr, nullptr,
                               DM_COPY);
    });
    return result >= 0;
}

// On a tie the earlier entry of the table stays, since a later one must be strictly closer. If 300
// and 600 are offered, 400 is 100 away from the first and 200 from the second, and becomes 300.
int NearestOfferedResolution(int dpi) {
    int best = kServeResolutions[0];
    for (int r : kServeResolutions)
        if (std::abs(r - dpi) < std::abs(best - dpi) || r == dpi) best = r;
    return best;
}

// Turns the driver's record into the text values the server shows. Options aimed at mirror or
// fence get no entry here, as the record does not hold them; RefreshPrinter fills those in.
OptionValues StoredValues(const DriverPrinter& dp, const std::vector<VendorOption>& options,
                          const DEVMODE& dm) {
    OptionValues v;
    for (const VendorOption& o : options) {
        if (o.target == OptionTarget::kSetting && o.field)
            v[o.name] = OptionValueFromSetting(o, dm.*o.field);
        if (o.target == OptionTarget::kPreset) {
            // The name sits in a field of fixed size, so its length is bounded by the field. An
            // empty one is shown as the keyword none, which StoreChanges turns back into an empty
            // name.
            std::string current(dm.CurrentPreset,
                                FieldLength(dm.CurrentPreset, sizeof dm.CurrentPreset));
            v[o.name] = current.empty() ? "none" : current;
        }
    }
    v["printer-resolution"] =
        std::to_string(NearestOfferedResolution(NominalResolution(dm.dmPrintQuality)));
    // The record counts in tenths of a millimetre and the server in hundredths: a piece 100 mm
    // wide is stored as 1000 and shown as 10000.
    v["media"] = std::to_string(dm.dmPaperWidth * 10) + "x" + std::to_string(dm.dmPaperLength * 10);
    return v;
}

// Fills a media description from a size in hundredths of a millimetre. Clearing it first leaves
// the remaining fields, margins among them, at zero.
void SetMediaCol(pappl_media_col_t& m, int width, int length) {
    std::memset(&m, 0, sizeof m);
    m.size_width = width;
    m.size_length = length;
    pwg_media_t* pwg = pwgMediaForSize(width, length);
    // The lookup may return a paper that is merely close, so its name is used only when both sides
    // differ by less than 0.1 mm. 21000 x 29700 gets the standard A4 name; other sizes get a
    // custom name built from their measurements.
    if (pwg && pwg->pwg && std::abs(pwg->width - width) < 10 && std::abs(pwg->length - length) < 10)
        std::snprintf(m.size_name, sizeof m.size_name, "%s", pwg->pwg);
    else
        pwgFormatSizeName(m.size_name, sizeof m.size_name, "custom", nullptr, width, length,
                          nullptr);
    std::snprintf(m.source, sizeof m.source, "main");
    std::snprintf(m.type, sizeof m.type, "stationery");
}

// Builds the "-supported" and "-default" attributes that tell the library what each vendor option
// takes. An integer or keyword option without a value gets no default, while a boolean without one
// defaults to false. The caller owns the result.
ipp_t* SupportedAttributes(const std::vector<VendorOption>& options, const OptionValues& values) {
    ipp_t* attrs = ippNew();
    for (const VendorOption& o : options) {
        std::string supported = std::string(o.name) + "-supported";
        std::string def = std::string(o.name) + "-default";
        auto it = values.find(o.name);
        std::string value = it == values.end() ? "" : it->second;
        switch (o.kind) {
            case OptionKind::kInteger:
                ippAddRange(attrs, IPP_TAG_PRINTER, supported.c_str(), o.min, o.max);
                if (!value.empty())
                    ippAddInteger(attrs, IPP_TAG_PRINTER, IPP_TAG_INTEGER, def.c_str(),
                                  std::atoi(value.c_str()));
                break;
            case OptionKind::kBoolean:
                ippAddBoolean(attrs, IPP_TAG_PRINTER, supported.c_str(), 1);
                ippAddBoolean(attrs, IPP_TAG_PRINTER, def.c_str(), value == "true");
                break;
            case OptionKind::kKeyword: {
                std::vector<const char*> list;
                for (const std::string& k : o.keywords) list.push_back(k.c_str());
                ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, supported.c_str(),
                              int(list.size()), nullptr, list.data());
                if (!value.empty())
                    ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, def.c_str(), nullptr,
                                 value.c_str());
                break;
            }
        }
    }
    return attrs;
}

// The defaults the server shows for a printer now (what the web page may have changed).
OptionValues ShownValues(pappl_printer_t* printer, const std::vector<VendorOption>& options) {
    OptionValues v;
    ipp_t* attrs = papplPrinterGetDriverAttributes(printer);
    for (const VendorOption& o : options) {
        if (ipp_attribute_t* a =
                ippFindAttribute(attrs, (std::string(o.name) + "-default").c_str(), IPP_TAG_ZERO)) {
            char text[512];
            ippAttributeString(a, text, sizeof text);
            v[o.name] = text;
        }
    }
    // The attributes are this function's own copy, so it deletes them after the values have been
    // turned into text.
    ippDelete(attrs);
    pappl_pr_driver_data_t data;
    papplPrinterGetDriverData(printer, &data);
    v["printer-resolution"] = std::to_string(data.x_default);
    v["media"] = std::to_string(data.media_default.size_width) + "x" +
                 std::to_string(data.media_default.size_length);
    return v;
}

// Brings a printer's offered values and defaults in step with the profile.
bool DriverCallback(pappl_system_t*, const char* driver_name, const char*, const char*,
                    pappl_pr_driver_data_t* d, ipp_t** driver_attrs, void*);

// Reads the stored record, builds fresh driver data and option attributes from it, hands both to
// the library and records the new baseline. When the record cannot be read, the printer keeps what
// it had and an error is logged.
void RefreshPrinter(pappl_printer_t* printer) {
    DriverPrinter dp = DriverPrinterOf(printer);
    std::lock_guard<std::mutex> driver(g_driver_mutex);
    DEVMODE dm{};
    if (!LoadRecord(dp, dm)) {
        papplLog(papplPrinterGetSystem(printer), PAPPL_LOGLEVEL_ERROR,
                 "The settings of %s on %s cannot be read.", dp.printer.c_str(), dp.port.c_str());
        return;
    }
    std::vector<VendorOption> options = VendorOptions(PresetNames(dp));
    OptionValues values = StoredValues(dp, options, dm);
    // The profile keeps neither mirror nor fence mode: the printer's own defaults stay.
    OptionValues shown = ShownValues(printer, options);
    values["mirror"] = shown.count("mirror") ? shown["mirror"] : "false";
    values["fence-mode"] = shown.count("fence-mode") ? shown["fence-mode"] : "auto";

    // The driver's data afresh: while the printer is being made, the library has none to give yet.
    pappl_pr_driver_data_t data;
    std::memset(&data, 0, sizeof data);
    ipp_t* unused = nullptr;
    // Reuses the library's callback to fill in the fixed capabilities, which is why that callback
    // must work with a null system. The attributes it makes carry no stored values, so they are
    // dropped and replaced by those built from the profile below.
    DriverCallback(nullptr, kDriverName, nullptr, nullptr, &data, &unused, nullptr);
    ippDelete(unused);
    int dpi = std::atoi(values["printer-resolution"].c_str());
    data.x_default = data.y_default = dpi;
    SetMediaCol(data.media_default, dm.dmPaperWidth * 10, dm.dmPaperLength * 10);
    // The loaded piece is set to the default one, so the printer reports the stored piece size as
    // ready.
    data.media_ready[0] = data.media_default;
    ipp_t* attrs = SupportedAttributes(options, values);
    papplPrinterSetDriverData(printer, &data, attrs);
    ippDelete(attrs);
    std::lock_guard<std::mutex> lock(g_synced_mutex);
    // The baseline is read back from the printer instead of being taken from the values computed
    // above. Both sides of the later comparison then pass through the same conversion to text, and
    // a difference in formatting is not mistaken for a change.
    g_synced[papplPrinterGetName(printer)] = ShownValues(printer, options);
}

void RefreshEach(pappl_printer_t* printer, void*) {
    RefreshPrinter(printer);
}

// Stores the defaults changed on the web page into the profile.
void StoreChanges(pappl_printer_t* printer, void*) {
    DriverPrinter dp = DriverPrinterOf(printer);
    std::lock_guard<std::mutex> driver(g_driver_mutex);
    std::vector<VendorOption> options = VendorOptions(PresetNames(dp));
    OptionValues shown = ShownValues(printer, options);
    OptionValues before;
    {
        std::lock_guard<std::mutex> lock(g_synced_mutex);
        before = g_synced[papplPrinterGetName(printer)];
    }
    std::vector<std::string> settings;
    std::string preset;
    bool preset_changed = false;
    for (const auto& [name, value] : shown) {
        auto it = before.find(name);
        // A name missing from the baseline counts as changed, the same as a different value.
        if (it != before.end() && it->second == value) continue;
        if (name == "printer-resolution") {
            settings.push_back(std::string(kKeyPrintQuality) + "=" + value);
        } else if (name == "media") {
            size_t x = value.find('x');
            long w = std::atol(value.c_str()),
                 l = x == std::string::npos ? 0 : std::atol(value.c_str() + x + 1);
            if (w > 0 && l > 0) {
                // Converts hundredths of a millimetre to the profile's tenths, rounding to the
                // nearest: 21594 becomes 2159 and 21595 becomes 2160. A media text without an x,
                // or with a side that is not positive, is ignored.
                settings.push_back(std::string(kKeyPieceWidth) + "=" +
                                   std::to_string((w + 5) / 10));
                settings.push_back(std::string(kKeyPieceLength) + "=" +
                                   std::to_string((l + 5) / 10));
            }
        } else {
            for (const VendorOption& o : options) {
                if (name != o.name) continue;
                // Mirror and fence mode match neither target, so a change to them stays with the
                // printer and adds nothing to store.
                if (o.target == OptionTarget::kPreset) {
                    preset = value == "none" ? "" : value;
                    preset_changed = true;
                } else if (o.target == OptionTarget::kSetting) {
                    std::string setting, error;
                    // A value that cannot be turned into a setting is left out, and the others
                    // still go through.
                    if (OptionSetting(o, value, setting, error)) settings.push_back(setting);
                }
            }
        }
    }
    // Nothing here concerns the profile, but a changed mirror or fence mode still has to enter the
    // baseline.
    if (settings.empty() && !preset_changed) {
        std::lock_guard<std::mutex> lock(g_synced_mutex);
        g_synced[papplPrinterGetName(printer)] = shown;
        return;
    }
    WithProfileLock([&] {
        // The record is read again inside the lock so that the changes land on its current
        // content. Reading, changing and writing form one profile operation, and no other process
        // can come in between.
        DEVMODE dm{};
        if (EXTDEVICEMODE(0, 0, &dm, dp.printer.c_str(), dp.port.c_str(), nullptr, nullptr,
                          DM_COPY) < 0)
            return;
        // The preset choice is stored by a call of its own, apart from the record written below.
        if (preset_changed) StoreCurrentPreset(dm.dmDeviceName, dp.port.c_str(), preset.c_str());
        std::string error;
        bool any = false;
        // The compound assignment does not short-circuit, so a setting that is refused does not
        // keep the later ones from being tried. The record is written if at least one was taken.
        for (const std::string& s : settings) any |= ApplySetting(dm, s, error);
        if (any) WriteProfileSettings(&dm, dp.port.c_str());
    });
    papplLog(papplPrinterGetSystem(printer), PAPPL_LOGLEVEL_INFO,
             "Stored %d changed setting(s) of %s on %s in the profile.",
             int(settings.size() + preset_changed), dp.printer.c_str(), dp.port.c_str());
    std::lock_guard<std::mutex> lock(g_synced_mutex);
    g_synced[papplPrinterGetName(printer)] = shown;
}

// Saving the server's state is also the moment when changed defaults reach the profile. The result
// reports on the state file alone.
bool SaveCallback(pappl_system_t* system, void*) {
    bool ok = papplSystemSaveState(system, StateFile().c_str());
    papplSystemIteratePrinters(system, StoreChanges, nullptr);
    return ok;
}

bool SettingsPage(pappl_client_t* client, void* data);

// The names the settings pages were made for; a page finds its printer by name when it is asked
// for, so that a removed printer leaves no dangling page behind.
std::mutex g_pages_mutex;
// A list, because the library is given the address of a string in it: adding to a list does not
// move its elements, as growing a vector would. Nothing is removed from it, so those addresses
// hold while the server runs.
std::list<std::string> g_page_names;

// The settings page stays registered (the library removes printers while holding the lock that
// removing a page needs) and answers "not found" for a removed printer.
void DeleteCallback(pappl_printer_t* printer, pappl_pr_driver_data_t*) {
    std::lock_guard<std::mutex> lock(g_synced_mutex);
    // Without this, a new printer with the same name could be compared with the removed one's
    // defaults.
    g_synced.erase(papplPrinterGetName(printer));
}

// Brings the new printer in step with the profile first, then adds its settings page and the link
// to it.
void CreateCallback(pappl_printer_t* printer, void*) {
    RefreshPrinter(printer);
    char path[256];
    papplPrinterGetPath(printer, "engraver", path, sizeof path);
    papplPrinterAddLink(printer, "Engraver Settings", path,
                        pappl_loptions_t(PAPPL_LOPTIONS_STATUS | PAPPL_LOPTIONS_NAVIGATION));
    const std::string* name;
    {
        std::lock_guard<std::mutex> lock(g_pages_mutex);
        // The pointer is used after the lock is released, which the list allows since its elements
        // stay in place.
        name = &g_page_names.emplace_back(papplPrinterGetName(printer));
    }
    papplSystemAddResourceCallback(papplPrinterGetSystem(printer), path, "text/html", SettingsPage,
                                   const_cast<std::string*>(name));
}

// Describes the driver to the library: callbacks, formats, resolutions, media and vendor options.
// RefreshPrinter calls it too, with null for the arguments it does not name, so a use of the
// system here would break that call. An unknown driver name is refused before the data is touched.
bool DriverCallback(pappl_system_t*, const char* driver_name, const char*, const char*,
                    pappl_pr_driver_data_t* d, ipp_t** driver_attrs, void*) {
    if (std::strcmp(driver_name, kDriverName)) return false;
    d->delete_cb = DeleteCallback;
    d->rstartjob_cb = RasterStartJob;
    d->rstartpage_cb = RasterStartPage;
    d->rwriteline_cb = RasterWriteLine;
    d->rendpage_cb = RasterEndPage;
    d->rendjob_cb = RasterEndJob;
    d->format = kNativeFormat;
    std::snprintf(d->make_and_model, sizeof d->make_and_model, "Vorlan Quarrix Stamp");
    d->ppm = 1;
    d->kind = PAPPL_KIND_DOCUMENT;
    d->color_supported = PAPPL_COLOR_MODE_MONOCHROME;
    d->color_default = PAPPL_COLOR_MODE_MONOCHROME;
    d->content_default = PAPPL_CONTENT_AUTO;
    d->quality_default = IPP_QUALITY_NORMAL;
    d->scaling_default = PAPPL_SCALING_NONE;
    d->raster_types =
        pappl_raster_type_t(PAPPL_PWG_RASTER_TYPE_BLACK_1 | PAPPL_PWG_RASTER_TYPE_BLACK_8 |
                            PAPPL_PWG_RASTER_TYPE_SGRAY_8);
    // Whatever raster type a client could choose, the callbacks are given 8-bit grey.
    d->force_raster_type = PAPPL_PWG_RASTER_TYPE_SGRAY_8;
    d->duplex = PAPPL_DUPLEX_NONE;
    d->sides_supported = PAPPL_SIDES_ONE_SIDED;
    d->sides_default = PAPPL_SIDES_ONE_SIDED;
    d->num_resolution = int(std::size(kServeResolutions));
    for (int i = 0; i < d->num_resolution; ++i)
        d->x_resolution[i] = d->y_resolution[i] = kServeResolutions[i];
    d->x_default = d->y_default = 600;
    d->borderless = true;
    d->left_right = d->bottom_top = 0;
    // The standard papers the driver knows, then any piece between its smallest and largest.
    static std::vector<std::string> media;
    if (media.empty()) {
        // The papers by their standard names (the table holds them across, the names upright);
        // those without a standard name are custom sizes anyway.
        for (int i = 0; i < kPaperCount && media.size() < 40; ++i) {
            int a = PaperTable[i].x * 10, b = PaperTable[i].y * 10;
            // The lookup expects the short side first, while the table may hold a paper lying
            // across, so the sides are put in order.
            pwg_media_t* pwg = pwgMediaForSize(std::min(a, b), std::max(a, b));
            if (!pwg || !pwg->pwg || !std::strncmp(pwg->pwg, "custom_", 7)) continue;
            bool seen = false;
            // Several table entries can lead to the same standard name, and it is offered once.
            for (const std::string& m : media) seen |= m == pwg->pwg;
            if (!seen) media.push_back(pwg->pwg);
        }
        // The piece sizes the settings take (0.1 to 3276.7 mm).
        media.push_back("custom_min_1x1mm");
        // 3276.7 mm is 32767 tenths of a millimetre, the largest value a signed 16-bit number
        // holds.
        media.push_back("custom_max_3276.7x3276.7mm");
    }
    d->num_media = int(media.size());
    for (int i = 0; i < d->num_media; ++i) d->media[i] = media[size_t(i)].c_str();
    d->num_source = 1;
    d->source[0] = "main";
    // A piece of 10 x 10 mm stands in until RefreshPrinter replaces it with the stored size.
    SetMediaCol(d->media_default, 1000, 1000);
    d->media_ready[0] = d->media_default;
    d->num_type = 1;
    d->type[0] = "stationery";
    // Static for the same reason as the media: the vendor entries point to the names of these
    // options. No presets are known at this point; RefreshPrinter supplies the printer's own.
    static const std::vector<VendorOption> options = VendorOptions();
    d->num_vendor = int(options.size());
    for (int i = 0; i < d->num_vendor; ++i) d->vendor[i] = options[size_t(i)].name;
    *driver_attrs = SupportedAttributes(options, {});
    return true;
}

// SVG is sniffed from its content; everything else PAPPL knows itself.
const char* SniffFormat(const unsigned char* header, size_t size, void*) {
    std::string head(reinterpret_cast<const char*>(header), size);
    size_t start = head.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    start = head.find_first_not_of(" \t\r\n", start);
    if (start == std::string::npos || head[start] != '<') return nullptr;
    return head.find("<svg", start) != std::string::npos ? "image/svg+xml" : nullptr;
}

// The user behind a loopback connection, from the kernel's table of TCP sockets: the socket whose
// local end is the client's end of ours. -1 when it cannot be told.
long LoopbackPeerUid(int fd) {
    sockaddr_storage mine{}, peer{};
    socklen_t ml = sizeof mine, pl = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &ml) < 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) < 0)
        return -1;
    auto port_of = [](const sockaddr_storage& a) {
        // Ports are stored in network order and are converted to host order to compare with the
        // numbers parsed from the table.
        return a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port)
                                       : ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
    };
    unsigned my_port = port_of(mine), peer_port = port_of(peer);
    // A loopback client may appear in the IPv4 or the IPv6 table, so both are tried. One that
    // cannot be opened is passed over.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        FILE* f = std::fopen(table, "r");
        if (!f) continue;
        char line[512];
        long uid = -1;
        while (uid < 0 && std::fgets(line, sizeof line, f)) {
            char local[64], remote[64];
            unsigned state;
            long owner;
            // Reads the local and remote ends, the state and the owner's uid, skipping the columns
            // between. The heading line does not yield four fields and is passed over.
            if (std::sscanf(line, " %*d: %63s %63s %x %*s %*s %*s %ld", local, remote, &state,
                            &owner) != 4)
                continue;
            const char* lp = std::strrchr(local, ':');
            const char* rp = std::strrchr(remote, ':');
            // The row wanted is the client's, so the ends are swapped: its local port is our
            // peer's and its remote port is ours. The table prints ports in hexadecimal, so a
            // server on 8631 appears as 21B7 in the remote column.
            if (lp && rp && std::strtoul(lp + 1, nullptr, 16) == peer_port &&
                std::strtoul(rp + 1, nullptr, 16) == my_port)
                uid = owner;
        }
        std::fclose(f);
        if (uid >= 0) return uid;
    }
    return -1;
}

// Who may change the server (add and remove printers, change defaults, use the web pages that
// change things): the user the server runs as, and root. The library would let any local user
// in over loopback, and a printer's file: device writes wherever it names, as this user.
http_status_t AuthorizeAdmin(pappl_client_t* client, const char*, gid_t, void*) {
    http_t* http = papplClientGetHTTP(client);
    // A connection from another machine is refused before its user is looked up.
    if (!http || !httpAddrLocalhost(httpGetAddress(http))) return HTTP_STATUS_FORBIDDEN;
    long uid = LoopbackPeerUid(httpGetFd(http));
    // HTTP_STATUS_CONTINUE is the library's sign for permission granted. An unknown user arrives
    // here as -1, matches neither case and is refused.
    if (uid == 0 || uid == long(getuid())) return HTTP_STATUS_CONTINUE;
    papplLogClient(client, PAPPL_LOGLEVEL_WARN, "Refused a change from user %ld.", uid);
    return HTTP_STATUS_FORBIDDEN;
}

bool KeepAlive(pappl_system_t*, void*) {
    return true;  // a timer keeps the main loop's waits short, so that a shutdown is quick
}

// A level that is not recognised gives info.
pappl_loglevel_t LogLevel(const std::string& level) {
    if (level == "debug") return PAPPL_LOGLEVEL_DEBUG;
    if (level == "warn") return PAPPL_LOGLEVEL_WARN;
    if (level == "error") return PAPPL_LOGLEVEL_ERROR;
    return PAPPL_LOGLEVEL_INFO;
}

// The library's main loop calls this to make the server. The order matters: folders and devices
// come first, then the system and its callbacks, then the saved printers, which need the driver,
// then the profile's values, and the save callback last. Null stops the start.
pappl_system_t* SystemCallback(int, cups_option_t*, void*) {
    std::string spool = g_serve.state + "/spool";
    fs::create_directories(spool);
    // Work folders left by a server that stopped in the middle of a job.
    std::error_code ignored;
    // RunServe starts a server only after finding none that answers for this state folder, so no
    // running job should be using these folders.
    fs::remove_all(g_serve.work, ignored);
    fs::create_directories(g_serve.work);
    AddFileDevices();
    pappl_system_t* system = papplSystemCreate(
        pappl_soptions_t(PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE |
                         PAPPL_SOPTIONS_WEB_LOG | PAPPL_SOPTIONS_NO_TLS),
        "STAMPQRX", g_server.port, g_server.listen.empty() ? nullptr : "_print,_universal",
        spool.c_str(), (g_serve.state + "/server.log").c_str(), LogLevel(g_server.log_level),
        nullptr, false);
    // DNS-SD subtypes only when the network can reach the server: a printer that answers on
    // localhost alone is not announced.
    if (!system) return nullptr;
    // Localhost is the one address the server cannot do without; failing to get it ends the start.
    if (!papplSystemAddListeners(system, "localhost")) {
        std::fprintf(stderr, "stampqrx serve: cannot listen on localhost port %d\n", g_server.port);
        papplSystemDelete(system);
        return nullptr;
    }
    for (const std::string& address : g_server.listen)
        papplSystemAddListeners(system, address.c_str());
    // The footer comes from the main loop (the web pages need one).
    static pappl_pr_driver_t drivers[] = {
        {kDriverName, "Vorlan Quarrix Stamp", kDeviceIdBase, nullptr}};
    papplSystemSetPrinterDrivers(system, 1, drivers, nullptr, CreateCallback, DriverCallback,
                                 nullptr);
    papplSystemSetMIMECallback(system, SniffFormat, nullptr);
    papplSystemSetAuthCallback(system, "Basic", AuthorizeAdmin, nullptr);
    // These four formats pass through FilterDocument, which turns them into the engraver's own job
    // format.
    for (const char* format : {"application/pdf", "image/svg+xml", "image/png", "image/jpeg"})
        papplSystemAddMIMEFilter(system, format, kNativeFormat, FilterDocument, nullptr);
    papplSystemLoadState(system, StateFile().c_str());
    // What the profile says wins over what the state file remembers.
    papplSystemIteratePrinters(system, RefreshEach, nullptr);
    // Registered after the loaded printers have been refreshed, so the profile has been read
    // before StoreChanges can write to it.
    papplSystemSetSaveCallback(system, SaveCallback, nullptr);
    papplSystemAddTimerCallback(system, 0, 1, KeepAlive, nullptr);
    return system;
}

void UsageCallback(void*) {
    std::printf("usage: stampqrx serve [--port N] [--listen ADDRESS] [--state DIR]\n");
}

// Whether the loopback port is free, as the library binds it (it carries on without the address
// it could not bind, and would serve without its port).
bool PortFree(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Without a socket nothing can be learned, so the port counts as free and the library's own
    // attempt decides.
    if (fd < 0) return true;
    int on = 1;
    // With address reuse on, connections still winding down from an earlier server do not make the
    // port look taken.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return free;
}

std::string DefaultStateDir() {
    // A variable that is set but empty counts as unset. Without either variable, the folder goes
    // to /tmp with the uid in its name, so two users do not share one.
    if (const char* s = std::getenv("XDG_STATE_HOME"); s && *s) return std::string(s) + "/stampqrx";
    if (const char* h = std::getenv("HOME"); h && *h)
        return std::string(h) + "/.local/state/stampqrx";
    return "/tmp/stampqrx-" + std::to_string(getuid());
}

int Usage(FILE* out = stderr) {
    std::fprintf(
        out,
        "usage: stampqrx serve [--port N] [--listen ADDRESS] [--state DIR] [--job-cpu SECONDS] "
        "[--job-memory MB] [--job-time SECONDS] [--log-level LEVEL]\n"
        "       stampqrx serve add NAME --device URI [--port PORT] [--state DIR]\n"
        "       stampqrx serve remove NAME [--state DIR]\n"
        "       stampqrx serve list [--state DIR]\n"
        "       stampqrx serve submit|jobs|cancel|status|shutdown ... [--state DIR]\n");
    // Lets a caller return the result directly: 2 after an error, 0 when help was asked for.
    return out == stderr ? 2 : 0;
}

bool ValidName(const std::string& name) {
    if (name.empty() || name.size() > kMaxDeviceName) return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || std::strchr(",;:[]=\\/#?%\"'", c)) return false;
    return true;
}

bool ValidPort(const std::string& port) {
    if (port.empty() || port.size() > kMaxPortName) return false;
    for (unsigned char c : port)
        if (c < 0x20 || c == 0x7F || std::strchr(",;[]=", c)) return false;
    return true;
}

// Where the library puts its command socket: the state folder, by way of SNAP_COMMON for root and
// TMPDIR for other users (both set at start).
std::string SocketPath() {
    return g_serve.state +
           (getuid() == 0 ? "/stampqrx.sock" : "/stampqrx" + std::to_string(getuid()) + ".sock");
}

bool ServerRunning() {
    struct stat st {};
    // A socket file can outlive a server that was killed, so its presence is not enough; a
    // connection has to succeed within two seconds as well.
    if (stat(SocketPath().c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    http_t* http = httpConnect2(SocketPath().c_str(), 0, nullptr, AF_UNSPEC,
                                HTTP_ENCRYPTION_IF_REQUESTED, 1, 2000, nullptr);
    if (!http) return false;
    httpClose(http);
    return true;
}

// Adds a printer through the running server's local socket.
int AddPrinter(const std::string& name, const std::string& uri, const std::string& port) {
    http_t* http = httpConnect2(SocketPath().c_str(), 0, nullptr, AF_UNSPEC,
                                HTTP_ENCRYPTION_IF_REQUESTED, 1, 30000, nullptr);
    if (!http) {
        std::fprintf(stderr, "stampqrx serve: cannot reach the server: %s\n",
                     cupsLastErrorString());
        return 1;
    }
    std::string device_id = std::string(kDeviceIdBase) + kPortKey + port + ";";
    ipp_t* request = ippNewRequest(IPP_OP_CREATE_PRINTER);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr,
                 "ipp://localhost/ipp/system");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "printer-service-type", nullptr,
                 "print");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "smi55357-device-uri", nullptr,
                 uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "smi55357-driver", nullptr,
                 kDriverName);
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr, name.c_str());
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-device-id", nullptr,
                 device_id.c_str());
    // cupsDoRequest frees the request itself, so only the answer is deleted here. Success is
    // judged by cupsLastError, where statuses below bad-request count as done.
    ippDelete(cupsDoRequest(http, request, "/ipp/system"));
    httpClose(http);
    if (cupsLastError() >= IPP_STATUS_ERROR_BAD_REQUEST) {
        std::fprintf(stderr, "stampqrx serve: cannot add '%s': %s\n", name.c_str(),
                     cupsLastErrorString());
        return 1;
    }
    std::printf("added %s (%s, settings of %s on %s)\n", name.c_str(), uri.c_str(), name.c_str(),
                port.c_str());
    return 0;
}

// The number the state file gives the printer, or 0.
int StateFilePrinterId(const std::string& name) {
    FILE* f = std::fopen(StateFile().c_str(), "r");
    if (!f) return 0;
    char line[4096];
    int id = 0;
    // The leading space makes the match start at a whole attribute, so an attribute whose name
    // merely ends in "name" is not taken for it.
    std::string want = " name=\"" + name + "\"";
    while (!id && std::fgets(line, sizeof line, f)) {
        std::string l = line;
        size_t at = l.find(" id=\"");
        if (l.rfind("<Printer ", 0) == 0 && l.find(want) != std::string::npos &&
            at != std::string::npos)
            id = std::atoi(l.c_str() + at + 5);
    }
    std::fclose(f);
    return id;
}

// Removes a printer through the running server's local socket.
int RemovePrinter(const std::string& name) {
    http_t* http = httpConnect2(SocketPath().c_str(), 0, nullptr, AF_UNSPEC,
                                HTTP_ENCRYPTION_IF_REQUESTED, 1, 30000, nullptr);
    if (!http) {
        std::fprintf(stderr, "stampqrx serve: cannot reach the server: %s\n",
                     cupsLastErrorString());
        return 1;
    }
    char uri[1024];
    // Encodes the name for use in a URI, so that a space becomes %20.
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                     "/ipp/print/%s", name.c_str());
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-id");
    // The request path is the URI without its scheme and host. Port 0 leaves the port out of the
    // URI, so the prefix has a fixed length and /ipp/print/NAME remains.
    ipp_t* response = cupsDoRequest(http, request, uri + std::strlen("ipp://localhost"));
    ipp_attribute_t* found = ippFindAttribute(response, "printer-id", IPP_TAG_INTEGER);
    int id = ippGetInteger(found, 0);
    ippDelete(response);
    // The library (1.3.1) answers printer-id 0 for a printer added since it started; its state file
    // has the real number once it is saved, which happens within a second of the change.
    for (int tries = 0; found && id <= 0 && tries < 30; ++tries) {
        id = StateFilePrinterId(name);
        if (id <= 0) usleep(100000);
    }
    if (id <= 0) {
        httpClose(http);
        std::fprintf(stderr, "stampqrx serve: no printer '%s'\n", name.c_str());
        return 1;
    }
    request = ippNewRequest(IPP_OP_DELETE_PRINTER);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr,
                 "ipp://localhost/ipp/system");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "printer-id", id);
    ippDelete(cupsDoRequest(http, request, "/ipp/system"));
    httpClose(http);
    if (cupsLastError() >= IPP_STATUS_ERROR_BAD_REQUEST) {
        std::fprintf(stderr, "stampqrx serve: cannot remove '%s': %s\n", name.c_str(),
                     cupsLastErrorString());
        return 1;
    }
    std::printf("removed %s\n", name.c_str());
    return 0;
}

// Runs one of the library's commands in this process by building the argument list it expects.
int RunLibraryCommand(const std::vector<std::string>& args) {
    std::vector<std::string> store = {"stampqrx"};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers are taken after the last string has been stored, since growing the vector could
    // move the strings. The closing null is not part of the count passed below.
    for (std::string& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    static pappl_pr_driver_t drivers[] = {
        {kDriverName, "Vorlan Quarrix Stamp", kDeviceIdBase, nullptr}};
    return papplMainloop(int(argv.size()) - 1, argv.data(), "1.0", kFooter, 1, drivers, nullptr,
                         DriverCallback, nullptr, nullptr, SystemCallback, UsageCallback, nullptr);
}

// The printer's stored settings, with the ranges its options take.
struct FoundPrinter {
    // The name to look for; printer stays null unless FindByName meets a match.
    const std::string* name;
    pappl_printer_t* printer;
};

void FindByName(pappl_printer_t* printer, void* data) {
    auto* f = static_cast<FoundPrinter*>(data);
    if (*f->name == papplPrinterGetName(printer)) f->printer = printer;
}

// Looks the printer up by name, checks the user, reads the stored settings and writes the page.
// False makes the library answer "not found"; true means that an answer has been given.
bool SettingsPage(pappl_client_t* client, void* data) {
    FoundPrinter found{static_cast<const std::string*>(data), nullptr};
    papplSystemIteratePrinters(papplClientGetSystem(client), FindByName, &found);
    pappl_printer_t* printer = found.printer;
    if (!printer) return false;  // removed since: "not found"
    // A refused client has already been answered by the library, so the page is finished.
    if (!papplClientHTMLAuthorize(client)) return true;
    DriverPrinter dp = DriverPrinterOf(printer);
    DEVMODE dm{};
    bool loaded;
    std::vector<VendorOption> options;
    OptionValues values;
    {
        // The lock covers just the driver calls and is released before the page is written, so a
        // slow browser does not hold up other threads.
        std::lock_guard<std::mutex> driver(g_driver_mutex);
        loaded = LoadRecord(dp, dm);
        options = VendorOptions(PresetNames(dp));
        if (loaded) values = StoredValues(dp, options, dm);
    }
    papplClientHTMLPrinterHeader(client, printer, "Engraver Settings", 0, nullptr, nullptr);
    papplClientHTMLPrintf(
        client,
        "<div class=\"row\"><div class=\"col-12\"><p>Stored settings of <b>%s</b> on "
        "port <b>%s</b> in %s (as <tt>stampqrx settings --printer \"%s\" --port %s</tt> "
        "shows them). Jobs use them unless they ask otherwise; the printing defaults "
        "page changes them.</p>",
        dp.printer.c_str(), dp.port.c_str(), ProfilePath().c_str(), dp.printer.c_str(),
        dp.port.c_str());
    if (!loaded) {
        papplClientHTMLPuts(client, "<p>The settings cannot be read.</p></div></div>");
    } else {
        papplClientHTMLPuts(client, "<table class=\"form\"><tbody>");
        auto row = [&](const char* label, const std::string& value, const char* range) {
            papplClientHTMLPrintf(client, "<tr><th>%s:</th><td>%s</td><td>%s</td></tr>", label,
                                  value.c_str(), range);
        };
        row("Resolution (PrintQuality)",
            std::to_string(NominalResolution(dm.dmPrintQuality)) + " dpi",
            "150, 300, 400, 600, 1200");
        row("Piece",
            std::to_string(dm.dmPaperWidth / 10.0).substr(0, 6) + " x " +
                std::to_string(dm.dmPaperLength / 10.0).substr(0, 6) + " mm",
            "1 x 1 to 3276.7 x 3276.7 mm");
        for (const VendorOption& o : options) {
            // The profile keeps neither of these, so they have no place among the stored settings.
            if (o.target == OptionTarget::kMirror || o.target == OptionTarget::kFence) continue;
            std::string range;
            if (o.kind == OptionKind::kInteger)
                range = std::to_string(o.min) + " to " + std::to_string(o.max);
            else if (o.kind == OptionKind::kBoolean)
                range = "on or off";
            else
                for (size_t i = 0; i < o.keywords.size(); ++i)
                    range += (i ? ", " : "") + o.keywords[i];
            std::string label =
                std::string(o.name) + (o.key ? std::string(" (") + o.key + ")" : "");
            std::string value = values[o.name];
            papplClientHTMLPrintf(client, "<tr><th>");
            // The text is escaped because values and keywords can hold preset names chosen by
            // users, and a "<" in one would otherwise be read as markup.
            papplClientHTMLEscape(client, label.c_str(), 0);
            papplClientHTMLPrintf(client, ":</th><td>");
            papplClientHTMLEscape(client, value.c_str(), 0);
            papplClientHTMLPrintf(client, "</td><td>");
            papplClientHTMLEscape(client, range.c_str(), 0);
            papplClientHTMLPuts(client, "</td></tr>");
        }
        papplClientHTMLPuts(client, "</tbody></table></div></div>");
    }
    papplClientHTMLPrinterFooter(client);
    return true;
}

}  // namespace

// The driver's printer has the same name as the IPP printer; the port is taken from the device ID.
// An ID ending in X-STAMPQRX-PORT:LPT2:; gives LPT2:.
DriverPrinter DriverPrinterOf(pappl_printer_t* printer) {
    DriverPrinter dp;
    dp.printer = papplPrinterGetName(printer);
    dp.port = kDefaultDriverPort;
    const char* id = papplPrinterGetDeviceID(printer);
    if (id) {
        std::string s = id;
        size_t at = s.find(kPortKey);
        if (at != std::string::npos) {
            at += std::strlen(kPortKey);
            std::string port = s.substr(at, s.find(';', at) - at);
            // A port that breaks the rules, or no port at all, leaves the default in place.
            if (ValidPort(port)) dp.port = port;
        }
    }
    return dp;
}

std::vector<VendorOption> PrinterOptions(const DriverPrinter& dp) {
    std::lock_guard<std::mutex> driver(g_driver_mutex);
    return VendorOptions(PresetNames(dp));
}

// Handles the job process first, then parses the options, prepares the state folder and either
// starts the server or acts on a running one. What an option means depends on its place: before a
// command it configures the server, after one it belongs to that command.
int RunServe(int argc, char** argv) {
    if (argc > 0 && !std::strcmp(argv[0], "--run-job")) return RunJobProcess(argc - 1, argv + 1);

    std::string command, state, device, port;
    std::vector<std::string> rest;
    bool have_port = false;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as an option's value and moves past it; false when the arguments
        // have run out.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        if (a == "-h" || a == "--help") return Usage(stdout);
        // Taken before or after a command, since both a server and its commands need the folder.
        if (a == "--state") {
            if (!value(state)) return Usage();
        } else if (command.empty() && a == "--port") {
            std::string p;
            // Before a command, --port is the TCP port, 1 to 65535; text that is no number parses
            // as 0 and is refused. After add, the same option names the driver's port.
            if (!value(p) || (g_server.port = std::atoi(p.c_str())) <= 0 || g_server.port > 65535)
                return Usage();
        } else if (command.empty() && a == "--listen") {
            std::string l;
            if (!value(l)) return Usage();
            g_server.listen.push_back(l);
        } else if (command.empty() &&
                   (a == "--job-cpu" || a == "--job-memory" || a == "--job-time")) {
            std::string v;
            if (!value(v) || std::atol(v.c_str()) <= 0) return Usage();
            if (a == "--job-cpu") g_serve.job_cpu_seconds = std::atoi(v.c_str());
            if (a == "--job-memory") g_serve.job_memory_mb = std::atol(v.c_str());
            if (a == "--job-time") g_serve.job_wall_seconds = std::atoi(v.c_str());
        } else if (command.empty() && a == "--log-level") {
            if (!value(g_server.log_level)) return Usage();
        } else if (command == "add" && a == "--device") {
            if (!value(device)) return Usage();
        } else if (command == "add" && a == "--port") {
            if (!value(port)) return Usage();
            have_port = true;
        } else if (command.empty() && a[0] != '-') {
            command = a;
        } else if (!command.empty()) {
            // Words and options not recognised after a command are kept in order, for add and
            // remove to check or for the library's commands to receive.
            rest.push_back(a);
        } else {
            std::fprintf(stderr, "stampqrx serve: unknown option '%s'\n", a.c_str());
            return Usage();
        }
    }
    g_serve.state =
        fs::absolute(state.empty() ? DefaultStateDir() : state).lexically_normal().string();
    g_serve.work = g_serve.state + "/jobs";
    std::error_code ec;
    fs::create_directories(g_serve.state, ec);
    // The folder holds the command socket, the spool and the job folders, so it is closed to other
    // users. The mode is set even when the folder already existed.
    chmod(g_serve.state.c_str(), 0700);
    char self[4096];
    // readlink does not add a terminator, so the string is built from the returned length. If it
    // fails, the bare program name is used.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    g_serve.self = n > 0 ? std::string(self, size_t(n)) : "stampqrx";
    // The library's command socket goes to the state folder, for root and users alike.
    setenv("SNAP_COMMON", g_serve.state.c_str(), 1);
    setenv("TMPDIR", g_serve.state.c_str(), 1);

    if (command.empty()) {
        // Asked before the port test, so that starting the same server twice names the state
        // folder as the reason, not a busy port.
        if (ServerRunning()) {
            std::fprintf(stderr, "stampqrx serve: a server already runs with the state folder %s\n",
                         g_serve.state.c_str());
            return 1;
        }
        if (!PortFree(g_server.port)) {
            std::fprintf(stderr, "stampqrx serve: port %d on localhost is in use\n", g_server.port);
            return 1;
        }
        // No server answered on it, so a socket file still there is a leftover that would stand in
        // the way of the new one.
        unlink(SocketPath().c_str());
        return RunLibraryCommand({"server"});
    }
    // The commands from here on talk to a server and are refused without one.
    if (!ServerRunning()) {
        std::fprintf(stderr,
                     "stampqrx serve: no server runs with the state folder %s (start it with "
                     "stampqrx serve --state %s)\n",
                     g_serve.state.c_str(), g_serve.state.c_str());
        return 1;
    }
    if (command == "add") {
        if (rest.size() != 1 || device.empty()) return Usage();
        if (!ValidName(rest[0])) {
            std::fprintf(stderr,
                         "stampqrx serve: a printer name has 1 to 31 characters, none of "
                         ",;:[]=\\/#?%%\"'\n");
            return 2;
        }
        // The flag tells a missing --port from an empty one: the first takes the default, the
        // second goes on to ValidPort and is refused.
        if (!have_port) port = kDefaultDriverPort;
        if (!ValidPort(port)) {
            std::fprintf(stderr, "stampqrx serve: '%s' is not a port name\n", port.c_str());
            return 2;
        }
        return AddPrinter(rest[0], device, port);
    }
    if (command == "remove") {
        if (rest.size() != 1) return Usage();
        return RemovePrinter(rest[0]);
    }
    if (command == "list") return RunLibraryCommand({"printers"});
    // A server is started by giving no command, which goes through the checks above; the library's
    // own name for it is not accepted.
    if (command == "server") return Usage();
    // Other commands go to the library with their arguments unchanged.
    std::vector<std::string> args = {command};
    args.insert(args.end(), rest.begin(), rest.end());
    return RunLibraryCommand(args);
}
