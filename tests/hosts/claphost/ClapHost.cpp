// vexalt-claphost: a small CLAP host on the format's C API. It loads a .clap file as a DAW
// does (plug-in factory, host extensions for parameters, latency, state, timers and file
// descriptors, the editor), runs a WAV file through the plug-in on an audio thread of its
// own and writes the result as a 32-bit float WAV file.
//
// Usage: vexalt-claphost [OPTIONS] PLUGIN.clap IN.wav OUT.wav
//        vexalt-claphost --describe PLUGIN.clap
//        vexalt-claphost --gui PLUGIN.clap
//   --set NAME=VALUE[@FRAME]  a parameter event (plain value, in the parameter's own unit)
//                             at FRAME of the file (default 0); NAME is the parameter's
//                             name or its CLAP ID in decimal (repeatable)
//   --mod NAME=AMOUNT[@FRAME]  a monophonic modulation event (CLAP_EVENT_PARAM_MOD): AMOUNT,
//                             in the parameter's own unit, is added to the value the audio
//                             hears until the next one (0 ends it); the parameter must be
//                             marked modulatable (repeatable). The values the host
//                             sees afterwards are printed ("value ID VALUE")
//   --key KEY.wav        feed the plug-in's second input port (the key) from this file; a
//                        mono file feeds both channels. Without it the port gets silence
//   --state FILE         load a state saved with --save-state before activating
//   --preset NAME        load this preset before activating, found through the file's
//                        preset-discovery factory and loaded through the plug-in's
//                        preset-load extension, as CLAP hosts offer presets
//   --preset-key KEY     ask the plug-in to load the preset with this load key from the
//                        plug-in's own location (kind "plugin"), whether declared or not
//   --save-state FILE    save the plug-in's state after processing
//   --block N            frames per process call (default 512)
//   --settle MS          after processing, serve the plug-in's main-thread requests for up
//                        to MS milliseconds; a restart it asks for is carried out (and the
//                        latency it then reports printed)
//   --realtime           count allocator calls and locks in every process call; prints
//                        "realtime: ..." and fails if a call without events made any
//                        (calls with events are reported, for the caller to judge)
//   --benchmark PASSES   time PASSES runs over the whole file after one untimed run; prints
//                        thread CPU time per frame, and that of the same runs without the
//                        plug-in (the host's own copying)
//   --describe           print the descriptor, parameters, audio ports, extensions, the
//                        presets the file declares and the latency at 48 kHz, then stop
//   --gui                open the editor in an X11 window (needs DISPLAY), resize it, and
//                        print what the window holds, then stop

#include "RealtimeCounters.h"

#include <clap/clap.h>
#include <sndfile.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <strings.h>
#include <thread>
#include <vector>

namespace
{
// Carries a message for whoever runs the tool. The functions below throw it instead of returning
// error codes; main catches it as a std::exception, prints it and turns it into the exit status.
struct Failure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

using Clock = std::chrono::steady_clock;

//==============================================================================
struct Audio
{
    // Zero channels marks an Audio that was never filled, which is how run tells that no key file
    // was given. frames() checks for it before dividing; with 2 channels and 8 floats it gives 4.
    int channels = 0;
    int sampleRate = 0;
    std::vector<float> interleaved;
    int frames() const { return channels > 0 ? (int) (interleaved.size() / (size_t) channels) : 0; }
};

// The whole file is decoded to interleaved floats up front, so no disk access is needed once
// processing runs.
Audio readWav (const std::string& path)
{
    SF_INFO info {};
    auto* file = sf_open (path.c_str(), SFM_READ, &info);
    // With no handle to ask, sf_strerror takes a null pointer and reports why the latest open
    // failed.
    if (file == nullptr)
        throw Failure ("cannot read '" + path + "': " + sf_strerror (nullptr));
    Audio audio { info.channels, info.samplerate, std::vector<float> ((size_t) (info.frames * info.channels)) };
    // sf_readf_float counts frames, not single samples, so its result compares directly with
    // info.frames. The file is closed before that comparison so that both outcomes release it.
    const auto read = sf_readf_float (file, audio.interleaved.data(), info.frames);
    sf_close (file);
    if (read != info.frames)
        throw Failure ("'" + path + "' is cut short");
    return audio;
}

void writeWav (const std::string& path, const Audio& audio)
{
    SF_INFO info {};
    info.channels = audio.channels;
    info.samplerate = audio.sampleRate;
    // A 32-bit float format keeps samples beyond full scale and adds no rounding, so the written
    // file holds the floats in the buffer as they are.
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    auto* file = sf_open (path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        throw Failure ("cannot write '" + path + "': " + sf_strerror (nullptr));
    // The count is again in frames. A smaller number than asked for, as on a full disk, becomes a
    // Failure after the file has been closed.
    const auto written = sf_writef_float (file, audio.interleaved.data(), audio.frames());
    sf_close (file);
    if (written != audio.frames())
        throw Failure ("cannot write '" + path + "'");
}

std::vector<char> readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
        throw Failure ("cannot read '" + path + "'");
    // Reading through stream buffer iterators copies the bytes unchanged, with no skipping of
    // white space. An empty file gives an empty vector.
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

void writeFile (const std::string& path, const std::vector<char>& bytes)
{
    // One test after flush covers a failed open, a failed write and a failed flush, because the
    // stream's error state stays set. Without the flush, an error on the last buffered bytes would
    // only arise in the destructor, which reports nothing.
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (bytes.data(), (std::streamsize) bytes.size());
    if (! out.flush())
        throw Failure ("cannot write '" + path + "'");
}

// CPU time used by the calling thread, so waiting and the work of other threads do not count. A
// difference of two readings means something only if both were taken on the same thread.
double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

//==============================================================================
/** The host side of one plug-in instance: the callbacks CLAP asks a host for. */
class Host
{
public:
    // The C API takes plain function pointers, so the lambdas capture nothing and find their Host
    // again through host_data. That pointer is the object's own address: a Host must stay where it
    // was built for as long as the plug-in may call it.
    Host()
    {
        clapHost.clap_version = CLAP_VERSION;
        clapHost.host_data = this;
        clapHost.name = "vexalt-claphost";
        clapHost.vendor = "Vexalt Audio";
        clapHost.url = "https://vexalt.audio";
        clapHost.version = "1.0.0";
        clapHost.get_extension = [] (const clap_host_t* h, const char* id) { return self (h).extension (id); };
        clapHost.request_restart = [] (const clap_host_t* h) { self (h).restartRequested = true; };
        // Nothing needs waking here: run calls process for block after block without waiting for a
        // request.
        clapHost.request_process = [] (const clap_host_t*) {};
        // Notes the request and returns, since the call may come from another thread.
        // serveMainThread makes the actual on_main_thread call later, on the main thread.
        clapHost.request_callback = [] (const clap_host_t* h) { self (h).callbackRequested = true; };

        logExtension.log = [] (const clap_host_t*, clap_log_severity severity, const char* message)
        {
            std::cerr << "plug-in log (" << severity << "): " << message << "\n";
        };
        // The main thread is whichever thread constructed the Host. The audio thread's ID is empty
        // except while run processes, and an empty ID equals that of no running thread, so the
        // second check then answers false for any caller.
        threadCheck.is_main_thread = [] (const clap_host_t* h) { return std::this_thread::get_id() == self (h).mainThread; };
        threadCheck.is_audio_thread = [] (const clap_host_t* h) { return std::this_thread::get_id() == self (h).audioThread; };
        paramsExtension.rescan = [] (const clap_host_t* h, clap_param_rescan_flags) { ++self (h).rescans; };
        paramsExtension.clear = [] (const clap_host_t*, clap_id, clap_param_clear_flags) {};
        paramsExtension.request_flush = [] (const clap_host_t* h) { self (h).flushRequested = true; };
        latencyExtension.changed = [] (const clap_host_t* h) { ++self (h).latencyChanges; };
        stateExtension.mark_dirty = [] (const clap_host_t*) {};
        audioPortsExtension.is_rescan_flag_supported = [] (const clap_host_t*, uint32_t) { return false; };
        audioPortsExtension.rescan = [] (const clap_host_t*, uint32_t) {};
        // IDs count upwards and are not handed out again after a timer is removed, so a stale ID
        // cannot hit a newer timer.
        timerExtension.register_timer = [] (const clap_host_t* h, uint32_t periodMs, clap_id* id)
        {
            auto& host = self (h);
            *id = host.nextTimerId++;
            // A period of 0 is raised to 1 ms. The timer is due at once, so it fires on the next
            // round of serveMainThread rather than one period later.
            host.timers.push_back ({ *id, std::max<uint32_t> (periodMs, 1), Clock::now() });
            return true;
        };
        timerExtension.unregister_timer = [] (const clap_host_t* h, clap_id id)
        {
            auto& registered = self (h).timers;
            registered.erase (std::remove_if (registered.begin(), registered.end(), [id] (const Timer& t) { return t.id == id; }),
                              registered.end());
            return true;
        };
        // The map holds one entry per descriptor, so registering a descriptor again replaces its
        // flags instead of adding a second entry to poll.
        fdExtension.register_fd = [] (const clap_host_t* h, int fd, clap_posix_fd_flags_t flags)
        {
            self (h).fds[fd] = flags;
            return true;
        };
        fdExtension.modify_fd = [] (const clap_host_t* h, int fd, clap_posix_fd_flags_t flags)
        {
            self (h).fds[fd] = flags;
            return true;
        };
        // erase returns how many entries it removed, so the result is true for a registered
        // descriptor and false for one that is unknown or already gone.
        fdExtension.unregister_fd = [] (const clap_host_t* h, int fd) { return self (h).fds.erase (fd) == 1; };
        guiExtension.resize_hints_changed = [] (const clap_host_t*) {};
        guiExtension.request_resize = [] (const clap_host_t* h, uint32_t w, uint32_t hgt)
        {
            self (h).requestedSizes.emplace_back (w, hgt);
            return true;
        };
        guiExtension.request_show = [] (const clap_host_t*) { return true; };
        guiExtension.request_hide = [] (const clap_host_t*) { return true; };
        guiExtension.closed = [] (const clap_host_t*, bool) {};
    }

    clap_host_t clapHost {};
    // Taken at construction, so the Host has to be created on the thread that will later make the
    // plug-in's main-thread calls.
    std::thread::id mainThread = std::this_thread::get_id();
    std::atomic<std::thread::id> audioThread {};
    // Atomic because the plug-in may raise these requests from its audio thread while the main
    // thread reads or clears them.
    std::atomic<bool> restartRequested { false }, callbackRequested { false }, flushRequested { false };
    std::atomic<int> latencyChanges { 0 }, rescans { 0 };
    std::vector<std::pair<uint32_t, uint32_t>> requestedSizes;
    // Filled in by createPlugin. extensionOf and serveMainThread dereference it without a check,
    // so neither may be used before then.
    const clap_plugin_t* plugin = nullptr;

    /** Serves the plug-in's main-thread work (timers, file descriptors, callbacks) for a while,
        or until done() holds. */
    template <typename Done>
    void serveMainThread (std::chrono::milliseconds duration, Done&& done)
    {
        // The deadline is fixed once, on the steady clock, so changes of the system time do not
        // matter. done() is asked before each round: if it already holds, or the duration is 0,
        // nothing is served.
        const auto end = Clock::now() + duration;

        while (Clock::now() < end && ! done())
        {
            // The flag is cleared before the call, so a request that the plug-in makes from inside
            // on_main_thread survives and is served in the next round.
            if (callbackRequested.exchange (false))
                plugin->on_main_thread (plugin);

            // The loop goes by index and reads the size anew each time because on_timer may
            // register or unregister timers. That can reallocate or shorten the vector, which
            // would leave iterators and references dangling.
            if (auto* timer = extensionOf<clap_plugin_timer_support_t> (CLAP_EXT_TIMER_SUPPORT))
                for (size_t i = 0; i < timers.size(); ++i)
                    if (Clock::now() >= timers[i].due)
                    {
                        // The next due time is set before the callback, while index i still surely
                        // means this timer. It counts from now, so missed periods are not made up:
                        // a 30 ms timer served 100 ms late fires once and is next due 30 ms later.
                        timers[i].due = Clock::now() + std::chrono::milliseconds (timers[i].periodMs);
                        timer->on_timer (plugin, timers[i].id);
                    }

            // A copy of the registrations, because on_fd may add or remove descriptors, and
            // changing the map while looping over it would be unsafe for the loop. Read and write
            // interest are translated from CLAP's flags to poll's.
            std::vector<pollfd> polled;
            for (const auto& [fd, flags] : fds)
                polled.push_back ({ fd, (short) (((flags & CLAP_POSIX_FD_READ) ? POLLIN : 0) | ((flags & CLAP_POSIX_FD_WRITE) ? POLLOUT : 0)), 0 });

            // Both branches wait at most about 2 ms: long enough not to spin, short enough that
            // timers and callback requests are seen soon. With descriptors registered, poll does
            // the waiting and returns early when one is ready.
            if (polled.empty())
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            else if (poll (polled.data(), polled.size(), 2) > 0)
                if (auto* fdSupport = extensionOf<clap_plugin_posix_fd_support_t> (CLAP_EXT_POSIX_FD_SUPPORT))
                    for (const auto& p : polled)
                        if (p.revents != 0)
                            fdSupport->on_fd (plugin, p.fd, (clap_posix_fd_flags_t) (((p.revents & POLLIN) ? CLAP_POSIX_FD_READ : 0)
                                                                                     | ((p.revents & POLLOUT) ? CLAP_POSIX_FD_WRITE : 0)
                                                                                     | ((p.revents & POLLERR) ? CLAP_POSIX_FD_ERROR : 0)));
        }
    }

    void serveMainThread (std::chrono::milliseconds duration)
    {
        // A condition that never holds makes this serve for the full duration.
        serveMainThread (duration, [] { return false; });
    }

    // The cast is unchecked: the caller must name the struct that belongs to this extension ID. A
    // plug-in without the extension returns null, so optional extensions have to be tested before
    // use.
    template <typename Extension>
    const Extension* extensionOf (const char* id) const
    {
        return static_cast<const Extension*> (plugin->get_extension (plugin, id));
    }

private:
    static Host& self (const clap_host_t* h) { return *static_cast<Host*> (h->host_data); }

    const void* extension (const char* id) const
    {
        // Keyed by std::string so that IDs compare by their characters. The plug-in passes a
        // pointer to its own copy of the text, which would not equal the host's pointer. An ID
        // that is not in the table yields null, meaning the host does not support it.
        const std::map<std::string, const void*> offered {
            { CLAP_EXT_LOG, &logExtension },
            { CLAP_EXT_THREAD_CHECK, &threadCheck },
            { CLAP_EXT_PARAMS, &paramsExtension },
            { CLAP_EXT_LATENCY, &latencyExtension },
            { CLAP_EXT_STATE, &stateExtension },
            { CLAP_EXT_AUDIO_PORTS, &audioPortsExtension },
            { CLAP_EXT_TIMER_SUPPORT, &timerExtension },
            { CLAP_EXT_POSIX_FD_SUPPORT, &fdExtension },
            { CLAP_EXT_GUI, &guiExtension },
        };
        const auto found = offered.find (id);
        return found != offered.end() ? found->second : nullptr;
    }

    struct Timer
    {
        clap_id id;
        uint32_t periodMs;
        Clock::time_point due;
    };

    // The plug-in receives pointers to these members, not copies, so they must live at least as
    // long as the plug-in. main keeps the Host alive past the plug-in's destroy call.
    clap_host_log_t logExtension {};
    clap_host_thread_check_t threadCheck {};
    clap_host_params_t paramsExtension {};
    clap_host_latency_t latencyExtension {};
    clap_host_state_t stateExtension {};
    clap_host_audio_ports_t audioPortsExtension {};
    clap_host_timer_support_t timerExtension {};
    clap_host_posix_fd_support_t fdExtension {};
    clap_host_gui_t guiExtension {};
    std::vector<Timer> timers;
    clap_id nextTimerId = 1;
    std::map<int, clap_posix_fd_flags_t> fds;
};

//==============================================================================
/** The .clap file's entry point, kept loaded for the life of the program. */
const clap_plugin_entry_t& loadEntry (const std::string& path)
{
    // RTLD_NOW resolves the library's functions here, so a missing one fails with a message at
    // load time instead of stopping the program in the middle of processing. RTLD_LOCAL keeps its
    // symbols from being used to resolve other libraries.
    auto* library = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        throw Failure ("cannot load '" + path + "': " + dlerror());
    // clap_entry is an exported struct, not a function, so the symbol's address is used directly
    // as a pointer to it.
    auto* entry = static_cast<const clap_plugin_entry_t*> (dlsym (library, "clap_entry"));
    if (entry == nullptr)
        throw Failure ("'" + path + "' has no clap_entry");
    // Checked before the first call through the struct, since the meaning of its members depends
    // on the CLAP version it was built for.
    if (! clap_version_is_compatible (entry->clap_version))
        throw Failure ("'" + path + "' was built for an incompatible CLAP version");
    // The entry must be initialised before a factory is asked for. main makes the matching deinit
    // call once the plug-in has been destroyed.
    if (! entry->init (path.c_str()))
        throw Failure ("the plug-in's entry refused to start");
    return *entry;
}

// Goes from factory to descriptor to instance and then initialises it. CLAP requires init to
// succeed before the instance is used further, so the returned pointer is ready for its extensions
// to be queried.
const clap_plugin_t* createPlugin (const clap_plugin_entry_t& entry, Host& host)
{
    auto* factory = static_cast<const clap_plugin_factory_t*> (entry.get_factory (CLAP_PLUGIN_FACTORY_ID));
    // Exactly one plug-in is expected, which is why no option selects one and index 0 is used here
    // and in main.
    if (factory == nullptr || factory->get_plugin_count (factory) != 1)
        throw Failure ("the file holds no single plug-in");
    const auto* descriptor = factory->get_plugin_descriptor (factory, 0);
    // The factory receives the address of the clap_host_t inside the Host, through which the
    // plug-in can call back from here on.
    const auto* plugin = factory->create_plugin (factory, &host.clapHost, descriptor->id);
    if (plugin == nullptr)
        throw Failure ("the factory did not create the plug-in");
    // Stored ahead of init so that the Host's own helpers can already reach the instance if they
    // are needed while it initialises.
    host.plugin = plugin;
    if (! plugin->init (plugin))
        throw Failure ("the plug-in's init failed");
    return plugin;
}

//==============================================================================
/** A parameter's value or its modulation (the two events share their layout up to the
    number: a value, or an amount added to the value), at a frame of the file. */
struct ParamEvent
{
    // Counted from the start of the file. The pass in run converts it to an offset within a block,
    // which is what CLAP expects in the event header.
    int64_t frame;
    // Both structs begin with the event header, so run can set the time and take the header's
    // address through value whichever kind is stored. The header's type tells the plug-in which
    // one it has.
    union
    {
        clap_event_param_value_t value;
        clap_event_param_mod_t mod;
    } event;
};
// Stops the build if the two structs ever differ in size, a sign that the shared layout relied on
// above has changed.
static_assert (sizeof (clap_event_param_value_t) == sizeof (clap_event_param_mod_t));

// Presents a vector of event pointers as CLAP's input list. The ctx member holds the object's own
// address, so an EventList must not be copied or moved once the plug-in may use it.
struct EventList
{
    // Pointers only: the events themselves are held elsewhere (blockEvents in run) and must stay
    // in place until process returns.
    std::vector<const clap_event_header_t*> events;
    clap_input_events_t input { this, [] (const clap_input_events_t* l) { return (uint32_t) static_cast<const EventList*> (l->ctx)->events.size(); },
                                [] (const clap_input_events_t* l, uint32_t i) { return static_cast<const EventList*> (l->ctx)->events[i]; } };
};

/** Takes what the plug-in sends back (its own parameter changes) without allocating. */
struct OutputEvents
{
    int received = 0;
    // Counts the event and drops it. Returning true tells the plug-in that it was accepted, so it
    // has no cause to try again.
    clap_output_events_t output { this, [] (const clap_output_events_t* l, const clap_event_header_t*)
                                  {
                                      ++static_cast<OutputEvents*> (l->ctx)->received;
                                      return true;
                                  } };
};

std::vector<clap_param_info_t> parameterInfos (const Host& host)
{
    // Stays empty if the plug-in has no parameter extension. Any option that names a parameter
    // then fails in parseSet as unknown.
    std::vector<clap_param_info_t> infos;
    if (auto* params = host.extensionOf<clap_plugin_params_t> (CLAP_EXT_PARAMS))
        for (uint32_t i = 0; i < params->count (host.plugin); ++i)
        {
            clap_param_info_t info {};
            if (! params->get_info (host.plugin, i, &info))
                throw Failure ("no information on parameter " + std::to_string (i));
            infos.push_back (info);
        }
    return infos;
}

/** "NAME=VALUE[@FRAME]" as a parameter event, NAME by name or by ID; with modulation, VALUE
    is the amount a CLAP_EVENT_PARAM_MOD adds to the value (any sign, for any modulatable
    parameter). */
ParamEvent parseSet (const std::string& text, const std::vector<clap_param_info_t>& infos, bool modulation = false)
{
    // Splits at the first '=' and then at the first '@' after it. \"Gain=-6@48000\" gives the name
    // \"Gain\", the value text \"-6\" and frame 48000; without the '@' part the frame stays 0.
    const auto eq = text.find ('=');
    if (eq == std::string::npos)
        throw Failure ("'" + text + "' is not NAME=VALUE");
    const auto name = text.substr (0, eq);
    auto valueText = text.substr (eq + 1);
    int64_t frame = 0;
    if (const auto at = valueText.find ('@'); at != std::string::npos)
    {
        frame = std::stoll (valueText.substr (at + 1));
        valueText = valueText.substr (0, at);
    }

    const clap_param_info_t* found = nullptr;
    // Names are compared without regard to case, IDs as decimal text. The search does not stop at
    // a hit, so if several parameters match, the last one in the plug-in's order is taken.
    for (const auto& info : infos)
        if (strcasecmp (info.name, name.c_str()) == 0 || std::to_string (info.id) == name)
            found = &info;
    if (found == nullptr)
        throw Failure ("unknown parameter '" + name + "'");

    // stod, like stoll above, throws a standard exception if the text does not start with a
    // number. main catches it just as it catches a Failure.
    const auto value = std::stod (valueText);
    if (modulation && (found->flags & CLAP_PARAM_IS_MODULATABLE) == 0)
        throw Failure ("'" + name + "' is not modulatable");
    // The parameter's range, ends included, applies to plain values. An amount is an offset that
    // may be negative: with a range of 0 to 10, -3 is a valid modulation but not a valid value.
    if (! modulation && (value < found->min_value || value > found->max_value))
        throw Failure ("'" + text + "' is outside " + std::to_string (found->min_value) + " to " + std::to_string (found->max_value));

    // For the whole parameter (monophonic), not one voice, port or channel.
    const auto forParameter = [found] (auto& event, uint16_t type)
    {
        event.header.size = sizeof (event);
        event.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
        event.header.type = type;
        event.param_id = found->id;
        // The cookie is the plug-in's own pointer from its parameter info. Handing it back lets
        // the plug-in find the parameter without a search by ID.
        event.cookie = found->cookie;
        event.note_id = -1;
        event.port_index = -1;
        event.channel = -1;
        event.key = -1;
    };
    // The empty braces zero the event, so the header's flags and time start at 0. The time is
    // filled in for the block in which the event is sent.
    ParamEvent e { frame, {} };
    if (modulation)
    {
        forParameter (e.event.mod, CLAP_EVENT_PARAM_MOD);
        e.event.mod.amount = value;
        return e;
    }
    forParameter (e.event.value, CLAP_EVENT_PARAM_VALUE);
    e.event.value.value = value;
    return e;
}

//==============================================================================
struct MemoryInput
{
    // A reference, so the caller's vector must outlive the stream. run keeps the loaded bytes in a
    // local until load has returned.
    const std::vector<char>& bytes;
    size_t position = 0;
    clap_istream_t stream { this, [] (const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t
                            {
                                auto& self = *static_cast<MemoryInput*> (s->ctx);
                                // Limits the copy to what is left. Ten bytes read in pieces of 8
                                // give 8, then 2, then 0, and a result of 0 is how CLAP marks the
                                // end of the stream.
                                const auto n = std::min<uint64_t> (size, self.bytes.size() - self.position);
                                std::memcpy (buffer, self.bytes.data() + self.position, n);
                                self.position += n;
                                return (int64_t) n;
                            } };
};

struct MemoryOutput
{
    std::vector<char> bytes;
    clap_ostream_t stream { this, [] (const clap_ostream_t* s, const void* buffer, uint64_t size) -> int64_t
                            {
                                auto& self = *static_cast<MemoryOutput*> (s->ctx);
                                // Appends, so a state written in several pieces comes out in order
                                // as one block. The full size is returned, so the plug-in has
                                // nothing left to write again.
                                self.bytes.insert (self.bytes.end(), static_cast<const char*> (buffer), static_cast<const char*> (buffer) + size);
                                return (int64_t) size;
                            } };
};

//==============================================================================
struct Preset
{
    // Kind and location together say where the preset is, and loadKey picks one within that place.
    // loadPreset passes these three on to the plug-in; the name is for finding it by option and
    // for display.
    uint32_t locationKind;
    std::string location, name, loadKey, pluginId;
    uint32_t flags = 0;
};

/** Every preset the file's preset-discovery providers declare, crawled as an indexer does:
    the locations each provider declares, then each location's metadata. */
std::vector<Preset> discoverPresets (const clap_plugin_entry_t& entry)
{
    std::vector<Preset> presets;
    // This factory is optional in CLAP. Without it the list is empty, which is not an error until
    // a preset is asked for by name.
    auto* factory = static_cast<const clap_preset_discovery_factory_t*> (entry.get_factory (CLAP_PRESET_DISCOVERY_FACTORY_ID));
    if (factory == nullptr)
        return presets;

    // Collects what a provider declares during init. Preset doubles as the record of a location
    // here: the name is then the location's, and the load key and plug-in ID stay empty.
    struct Indexer
    {
        std::vector<Preset> locations;
        clap_preset_discovery_indexer_t clap {};
    } indexer;
    indexer.clap.clap_version = CLAP_VERSION;
    indexer.clap.name = "vexalt-claphost";
    indexer.clap.indexer_data = &indexer;
    indexer.clap.declare_filetype = [] (const clap_preset_discovery_indexer_t*, const clap_preset_discovery_filetype_t*) { return true; };
    indexer.clap.declare_location = [] (const clap_preset_discovery_indexer_t* i, const clap_preset_discovery_location_t* l)
    {
        // The strings are copied because the provider's pointers need not last beyond this call. A
        // null location is stored as empty text and turned back into null for get_metadata and
        // from_location.
        static_cast<Indexer*> (i->indexer_data)->locations.push_back ({ l->kind, l->location != nullptr ? l->location : "", l->name, {}, {}, l->flags });
        return true;
    };
    indexer.clap.declare_soundpack = [] (const clap_preset_discovery_indexer_t*, const clap_preset_discovery_soundpack_t*) { return true; };
    indexer.clap.get_extension = [] (const clap_preset_discovery_indexer_t*, const char*) -> const void* { return nullptr; };

    // Passed to the provider for one location: where to append presets, the location they inherit
    // from, and any error reported on the way.
    struct Receiver
    {
        std::vector<Preset>* presets;
        Preset location;
        clap_preset_discovery_metadata_receiver_t clap {};
        std::string error;
    };

    for (uint32_t p = 0; p < factory->count (factory); ++p)
    {
        const auto* descriptor = factory->get_descriptor (factory, p);
        // create only makes the provider. Its init then declares the locations through the
        // indexer, so the list can be walked only after init has returned.
        const auto* provider = factory->create (factory, &indexer.clap, descriptor->id);
        if (provider == nullptr || ! provider->init (provider))
            throw Failure (std::string ("the preset provider ") + descriptor->id + " did not start");

        for (const auto& location : indexer.locations)
        {
            // A new receiver for each location, so an error text belongs to that location alone,
            // while the presets pointer leads to the one shared result list.
            Receiver receiver { &presets, location, {}, {} };
            auto& r = receiver.clap;
            r.receiver_data = &receiver;
            r.on_error = [] (const clap_preset_discovery_metadata_receiver_t* rr, int32_t, const char* message)
            {
                // Kept and thrown after get_metadata has returned, because a C++ exception must
                // not travel through the plug-in's C interface.
                static_cast<Receiver*> (rr->receiver_data)->error = message != nullptr ? message : "an error";
            };
            r.begin_preset = [] (const clap_preset_discovery_metadata_receiver_t* rr, const char* name, const char* key)
            {
                auto& self = *static_cast<Receiver*> (rr->receiver_data);
                // Starts from a copy of the location, so the preset keeps its kind and path. The
                // name, load key and flags are then replaced by the preset's own.
                auto preset = self.location;
                preset.name = name != nullptr ? name : "";
                preset.loadKey = key != nullptr ? key : "";
                preset.flags = 0;
                self.presets->push_back (preset);
                return true;
            };
            r.add_plugin_id = [] (const clap_preset_discovery_metadata_receiver_t* rr, const clap_universal_plugin_id_t* id)
            {
                // The provider describes a preset after beginning it, so the last element is the
                // one meant, and begin_preset must have come first. An ABI of \"clap\" and an ID
                // of \"x.y\" are stored as \"clap:x.y\".
                static_cast<Receiver*> (rr->receiver_data)->presets->back().pluginId = std::string (id->abi) + ":" + id->id;
            };
            r.set_soundpack_id = [] (const clap_preset_discovery_metadata_receiver_t*, const char*) {};
            r.set_flags = [] (const clap_preset_discovery_metadata_receiver_t* rr, uint32_t flags)
            {
                static_cast<Receiver*> (rr->receiver_data)->presets->back().flags = flags;
            };
            r.add_creator = [] (const clap_preset_discovery_metadata_receiver_t*, const char*) {};
            r.set_description = [] (const clap_preset_discovery_metadata_receiver_t*, const char*) {};
            r.set_timestamps = [] (const clap_preset_discovery_metadata_receiver_t*, clap_timestamp, clap_timestamp) {};
            r.add_feature = [] (const clap_preset_discovery_metadata_receiver_t*, const char*) {};
            r.add_extra_info = [] (const clap_preset_discovery_metadata_receiver_t*, const char*, const char*) {};
            if (! provider->get_metadata (provider, location.locationKind, location.location.empty() ? nullptr : location.location.c_str(), &r))
                throw Failure ("the preset provider gave no presets for " + location.name);
            // Looked at even when get_metadata reported success, so an error that the provider
            // only announced through on_error still ends the crawl.
            if (! receiver.error.empty())
                throw Failure ("preset discovery: " + receiver.error);
        }
        provider->destroy (provider);
    }
    return presets;
}

void loadPreset (const Host& host, const Preset& preset)
{
    // Takes the kind, location and key as given, without checking that a provider declared them.
    // The option for a bare load key relies on this.
    auto* presetLoad = host.extensionOf<clap_plugin_preset_load_t> (CLAP_EXT_PRESET_LOAD);
    if (presetLoad == nullptr)
        throw Failure ("the plug-in cannot load presets");
    if (! presetLoad->from_location (host.plugin, preset.locationKind, preset.location.empty() ? nullptr : preset.location.c_str(),
                                     preset.loadKey.c_str()))
        throw Failure ("the plug-in did not load the preset with load key '" + preset.loadKey + "'");
}

void loadPreset (const Host& host, const std::vector<Preset>& presets, const std::string& name)
{
    // The name must match exactly, including case. If several presets share it, the first in
    // discovery order is loaded.
    const auto found = std::find_if (presets.begin(), presets.end(), [&] (const Preset& p) { return p.name == name; });
    if (found == presets.end())
        throw Failure ("no preset '" + name + "'");
    loadPreset (host, *found);
}

// Prints one tab-separated record per line, with the kind of record in the first column, so that a
// script can pick out what it needs. The plug-in must not be active yet, as it is activated here
// to read the latency.
void describe (Host& host, const clap_plugin_descriptor_t& descriptor, const std::vector<Preset>& presets)
{
    std::cout.precision (9); // a float's value, exactly
    std::cout << "plugin\t" << descriptor.id << "\t" << descriptor.name << "\t" << descriptor.vendor << "\t" << descriptor.version << "\t";
    // The features form an array that ends with a null pointer. The comma goes before each entry
    // but the first, so none is left trailing.
    for (auto* f = descriptor.features; f != nullptr && *f != nullptr; ++f)
        std::cout << (f == descriptor.features ? "" : ",") << *f;
    std::cout << "\n";

    auto* params = host.extensionOf<clap_plugin_params_t> (CLAP_EXT_PARAMS);
    // parameterInfos returns nothing when the extension is absent, so the loop body runs only if
    // params is not null.
    for (const auto& info : parameterInfos (host))
    {
        double value = 0.0;
        // Zeroed first, so the column is simply empty if the plug-in writes no text. The text
        // describes the default value, while the value column shows the current one.
        char text[256] {};
        params->get_value (host.plugin, info.id, &value);
        params->value_to_text (host.plugin, info.id, info.default_value, text, sizeof (text));
        std::cout << "param\t" << info.id << "\t" << info.name << "\t" << info.min_value << "\t" << info.max_value << "\t"
                  << info.default_value << "\t" << value << "\t" << info.flags << "\t" << text << "\n";
    }

    if (auto* ports = host.extensionOf<clap_plugin_audio_ports_t> (CLAP_EXT_AUDIO_PORTS))
        for (const bool input : { true, false })
            for (uint32_t i = 0; i < ports->count (host.plugin, input); ++i)
            {
                clap_audio_port_info_t info {};
                ports->get (host.plugin, i, input, &info);
                std::cout << "port\t" << (input ? "in" : "out") << "\t" << i << "\t" << info.name << "\t" << info.channel_count << "\t"
                          << (info.port_type != nullptr ? info.port_type : "") << "\t"
                          << ((info.flags & CLAP_AUDIO_PORT_IS_MAIN) ? "main" : "aux") << "\n";
            }

    for (const auto* id : { CLAP_EXT_PARAMS, CLAP_EXT_AUDIO_PORTS, CLAP_EXT_AUDIO_PORTS_CONFIG, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS,
                            CLAP_EXT_LATENCY, CLAP_EXT_TAIL, CLAP_EXT_STATE, CLAP_EXT_GUI, CLAP_EXT_PRESET_LOAD, CLAP_EXT_NOTE_PORTS,
                            CLAP_EXT_TIMER_SUPPORT, CLAP_EXT_POSIX_FD_SUPPORT, CLAP_EXT_RENDER })
        std::cout << "extension\t" << id << "\t" << (host.plugin->get_extension (host.plugin, id) != nullptr ? "yes" : "no") << "\n";

    if (auto* configs = host.extensionOf<clap_plugin_audio_ports_config_t> (CLAP_EXT_AUDIO_PORTS_CONFIG))
        std::cout << "port-configs\t" << configs->count (host.plugin) << "\n";

    for (const auto& p : presets)
        std::cout << "preset\t" << p.locationKind << "\t" << p.loadKey << "\t" << p.name << "\t" << p.pluginId << "\t" << p.flags << "\n";

    // The latency is asked for while the plug-in is active, since it may depend on the sample rate
    // given here. No audio is processed, so start_processing is not called.
    if (! host.plugin->activate (host.plugin, 48000.0, 1, 512))
        throw Failure ("the plug-in did not activate");
    std::cout << "latency\t" << host.extensionOf<clap_plugin_latency_t> (CLAP_EXT_LATENCY)->get (host.plugin) << "\n";
    std::cout << "tail\t" << host.extensionOf<clap_plugin_tail_t> (CLAP_EXT_TAIL)->get (host.plugin) << "\n";
    host.plugin->deactivate (host.plugin);
}

//==============================================================================
/** Opens the editor in a window of ours, makes it larger, and reports what it saw. */
int openEditor (Host& host)
{
    // As DAWs do: Xlib's default handler would end the program on the first error, and a bare
    // X server without a window manager lacks atoms (WM_PROTOCOLS) the framework names.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        throw Failure ("no X display (set DISPLAY)");

    auto* gui = host.extensionOf<clap_plugin_gui_t> (CLAP_EXT_GUI);
    if (gui == nullptr)
        throw Failure ("the plug-in offers no editor");
    // The last argument says whether the window floats. False asks for an editor embedded in a
    // window that the host provides, both here and in create.
    if (! gui->is_api_supported (host.plugin, CLAP_WINDOW_API_X11, false))
        throw Failure ("the editor does not embed in X11 windows");
    if (! gui->create (host.plugin, CLAP_WINDOW_API_X11, false))
        throw Failure ("the editor was not created");

    uint32_t width = 0, height = 0;
    if (! gui->get_size (host.plugin, &width, &height))
        throw Failure ("the editor has no size");
    std::cout << "editor size\t" << width << "x" << height << "\n";

    // Sized to the editor's own first answer, so the editor fits exactly before any resize.
    const auto parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, width, height, 0, 0, 0);
    XMapWindow (display, parent);
    // Waits until the X server has created the window. Its ID is about to be given to the editor,
    // whose requests could otherwise reach the server first if it uses a connection of its own.
    XSync (display, False);

    clap_window_t window {};
    window.api = CLAP_WINDOW_API_X11;
    window.x11 = parent;
    if (! gui->set_parent (host.plugin, &window))
        throw Failure ("the editor did not take our window");
    if (! gui->show (host.plugin))
        throw Failure ("the editor did not show");

    // The size of our window's child (the editor's window) once it is there and mapped.
    const auto childSize = [&] (uint32_t& w, uint32_t& h)
    {
        XSync (display, False);
        Window root = 0, parentOfChild = 0, *children = nullptr;
        unsigned int count = 0;
        bool mapped = false;
        // Counts as found only if our window has exactly one child. The size is written even while
        // that child is unmapped, so a timeout still leaves the last measured size to print.
        if (XQueryTree (display, parent, &root, &parentOfChild, &children, &count) != 0 && count == 1)
        {
            XWindowAttributes attributes {};
            XGetWindowAttributes (display, children[0], &attributes);
            w = (uint32_t) attributes.width;
            h = (uint32_t) attributes.height;
            // IsViewable requires the window and its ancestors to be mapped, so it is a stronger
            // test than having asked for the window to be shown.
            mapped = attributes.map_state == IsViewable;
        }
        // Xlib allocates the list of children and leaves the pointer null when there are none.
        if (children != nullptr)
            XFree (children);
        return mapped;
    };

    uint32_t shownWidth = 0, shownHeight = 0;
    // Gives the editor up to 3 seconds to appear while its timers and descriptors are served,
    // since it may need them to create or draw its window. The wait ends as soon as the child is
    // mapped.
    host.serveMainThread (std::chrono::milliseconds (3000), [&] { return childSize (shownWidth, shownHeight); });
    // Another 300 ms for the editor to settle. The size is then measured afresh, so the line
    // printed describes the settled window and not its first appearance.
    host.serveMainThread (std::chrono::milliseconds (300));
    const auto shown = childSize (shownWidth, shownHeight);
    std::cout << "editor window\t" << (shown ? "mapped" : "missing") << "\t" << shownWidth << "x" << shownHeight << "\n";

    const auto resizable = gui->can_resize (host.plugin);
    std::cout << "editor resizable\t" << (resizable ? "yes" : "no") << "\n";

    if (resizable)
    {
        // As a host does when the user drags the window's corner: adjust, then set.
        uint32_t newWidth = width + width / 4, newHeight = height + height / 4;
        // The plug-in may change both numbers to a size it can take. An 800x600 editor is asked
        // for 1000x750, and whatever comes back is what is set and waited for.
        gui->adjust_size (host.plugin, &newWidth, &newHeight);
        const auto taken = gui->set_size (host.plugin, newWidth, newHeight);
        // Our window has to grow as well, because X clips a child to its parent.
        XResizeWindow (display, parent, newWidth, newHeight);
        uint32_t resizedWidth = 0, resizedHeight = 0;
        // Ends when the child has reached the agreed size, or after 3 seconds. Either way the
        // measured and the reported sizes are printed side by side for the caller to compare.
        host.serveMainThread (std::chrono::milliseconds (3000),
                              [&] { return childSize (resizedWidth, resizedHeight) && resizedWidth == newWidth && resizedHeight == newHeight; });
        uint32_t reportedWidth = 0, reportedHeight = 0;
        gui->get_size (host.plugin, &reportedWidth, &reportedHeight);
        std::cout << "editor resized\t" << (taken ? "taken" : "refused") << "\t" << newWidth << "x" << newHeight << "\twindow "
                  << resizedWidth << "x" << resizedHeight << "\treported " << reportedWidth << "x" << reportedHeight << "\n";
    }

    // The editor goes before our window, because destroying a parent destroys its children too,
    // which would take the window away from under the editor. The 100 ms in between serve work
    // that the editor left for the main thread.
    gui->destroy (host.plugin);
    host.serveMainThread (std::chrono::milliseconds (100));
    XDestroyWindow (display, parent);
    XCloseDisplay (display);
    // The status depends on whether the editor was seen mapped. The outcome of the resize is only
    // printed.
    return shown ? 0 : 1;
}

//==============================================================================
struct RunOptions
{
    std::vector<std::string> sets, mods;
    std::string keyPath, statePath, saveStatePath, preset;
    std::vector<std::string> presetKeys;
    // main admits 1 to 65536. run sizes its buffers by this value and announces it to the plug-in
    // as the largest block.
    int block = 512;
    int settleMs = 0;
    bool realtime = false;
    int benchmarkPasses = 0;
};

// Works in a fixed order: read and check the files, load state and presets, activate, process on
// the audio thread, report, settle, deactivate, then write the results. Returns 0, or 3 if the
// real-time check failed.
int run (Host& host, const RunOptions& options, const std::vector<Preset>& presets, const std::string& inPath, const std::string& outPath)
{
    const auto& plugin = *host.plugin;
    const auto input = readWav (inPath);
    if (input.channels != 2)
        throw Failure ("the plug-in's ports are stereo: give a stereo file");

    Audio key;
    if (! options.keyPath.empty())
    {
        key = readWav (options.keyPath);
        // The pass indexes the key with the input's frame numbers, so a shorter key would be read
        // past its end. Surplus frames at its end are ignored.
        if (key.frames() < input.frames())
            throw Failure ("the key is shorter than the input");
    }

    auto* ports = host.extensionOf<clap_plugin_audio_ports_t> (CLAP_EXT_AUDIO_PORTS);
    // The second input port, where there is one, is the key. The count is kept because process
    // must be told how many of the two prepared input buffers the plug-in really has.
    const auto inputPorts = ports->count (&plugin, true);
    if (ports->count (&plugin, false) != 1 || inputPorts < 1 || inputPorts > 2)
        throw Failure ("expected one or two input ports and one output port");
    if (! options.keyPath.empty() && inputPorts < 2)
        throw Failure ("the plug-in has no key port");

    if (! options.statePath.empty())
    {
        const auto bytes = readFile (options.statePath);
        MemoryInput in { bytes };
        if (! host.extensionOf<clap_plugin_state_t> (CLAP_EXT_STATE)->load (&plugin, &in.stream))
            throw Failure ("the plug-in refused the state");
    }

    // Loaded after the state, and before the presets given by load key, so where they set the same
    // thing the later one counts. Parameter events come last, during processing.
    if (! options.preset.empty())
        loadPreset (host, presets, options.preset);
    for (const auto& loadKey : options.presetKeys)
        loadPreset (host, Preset { CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, {}, {}, loadKey, {}, 0 });

    // Read after the state and presets are in place. The same list serves the final printing of
    // values.
    const auto infos = parameterInfos (host);
    std::vector<ParamEvent> events;
    for (const auto& s : options.sets)
        events.push_back (parseSet (s, infos));
    for (const auto& s : options.mods)
        events.push_back (parseSet (s, infos, true));
    // CLAP wants the events of a block in order of time. The sort is stable, so events at the same
    // frame keep their order: values before modulations, and each kind as given on the command
    // line.
    std::stable_sort (events.begin(), events.end(), [] (const ParamEvent& a, const ParamEvent& b) { return a.frame < b.frame; });

    const auto block = options.block;
    // The smallest block is announced as 1 because the last one is often short: 1000 frames in
    // blocks of 512 are sent as 512 and then 488.
    if (! plugin.activate (&plugin, input.sampleRate, 1, (uint32_t) block))
        throw Failure ("the plug-in did not activate");
    auto* latency = host.extensionOf<clap_plugin_latency_t> (CLAP_EXT_LATENCY);
    std::cout << "latency\t" << latency->get (&plugin) << "\n";

    // Everything the audio thread touches exists before it starts.
    const auto frames = input.frames();
    // CLAP takes one buffer per channel, while the files are interleaved, so the pass copies
    // between the two layouts. These vectors are not resized later, which keeps the pointers taken
    // below valid.
    std::vector<std::vector<float>> mainIn (2, std::vector<float> ((size_t) block)), keyIn (2, std::vector<float> ((size_t) block)),
        mainOut (2, std::vector<float> ((size_t) block));
    float* mainInPointers[2] = { mainIn[0].data(), mainIn[1].data() };
    float* keyPointers[2] = { keyIn[0].data(), keyIn[1].data() };
    float* outPointers[2] = { mainOut[0].data(), mainOut[1].data() };
    clap_audio_buffer_t inBuffers[2] {};
    inBuffers[0].data32 = mainInPointers;
    inBuffers[0].channel_count = 2;
    inBuffers[1].data32 = keyPointers;
    inBuffers[1].channel_count = 2;
    clap_audio_buffer_t outBuffer {};
    outBuffer.data32 = outPointers;
    outBuffer.channel_count = 2;

    // As long as the input. The latency is printed but not removed: output frame n is what the
    // plug-in produced for input frame n, and nothing is rendered beyond the input's end.
    Audio output { 2, input.sampleRate, std::vector<float> (input.interleaved.size()) };
    EventList eventList;
    // Room for the worst case, in which every event falls into one block, so push_back never
    // allocates on the audio thread.
    eventList.events.reserve (events.size());
    // Copies to send from. The time is written into the copy and the original keeps its file
    // frame, so a further pass can replay the same events.
    std::vector<decltype (ParamEvent::event)> blockEvents (events.size());
    OutputEvents outputEvents;

    // Filled on the audio thread and read by the main thread after join, so it needs no lock.
    // Calls without events are summed apart, as they alone decide the exit status.
    struct Totals
    {
        long blocks = 0, blocksWithEvents = 0;
        vexalt::claphost::RealtimeCounts quiet, withEvents;
        long eventsSent = 0;
    } totals;

    // Runs once over the whole file. count adds the allocator calls and locks to the totals;
    // callPlugin set to false leaves the copying but skips the plug-in, which measures the host's
    // own cost.
    const auto pass = [&] (bool count, bool callPlugin = true)
    {
        // Starts at the first event on each pass, so benchmark runs send the same events as the
        // first one.
        size_t nextEvent = 0;
        for (int start = 0; start < frames; start += block)
        {
            const int n = std::min (block, frames - start);
            for (int i = 0; i < n; ++i)
                for (int ch = 0; ch < 2; ++ch)
                {
                    // Frame and channel to interleaved index: the right channel of frame 3 is
                    // sample 3 * 2 + 1 = 7.
                    mainIn[(size_t) ch][(size_t) i] = input.interleaved[(size_t) ((start + i) * 2 + ch)];
                    // The min maps both channels of a mono key to its only one: for channel 1, min
                    // (1, 0) is 0. Without a key file the buffer is filled with silence.
                    keyIn[(size_t) ch][(size_t) i] = key.channels == 0 ? 0.0f
                                                   : key.interleaved[(size_t) ((start + i) * key.channels + std::min (ch, key.channels - 1))];
                }

            eventList.events.clear();
            size_t used = 0;
            // Takes the events that fall before the end of this block. With blocks of 512, an
            // event at frame 700 is passed over at first (700 is not below 512) and sent in the
            // second block at offset 700 - 512 = 188. Events at or beyond the file's end are not
            // sent.
            while (nextEvent < events.size() && events[nextEvent].frame < start + n)
            {
                blockEvents[used] = events[nextEvent].event;
                // The max places an event with a negative frame at the start of the first block,
                // as a negative offset has no meaning in the unsigned time field.
                blockEvents[used].value.header.time = (uint32_t) std::max<int64_t> (0, events[nextEvent].frame - start);
                eventList.events.push_back (&blockEvents[used].value.header);
                ++used;
                ++nextEvent;
            }

            clap_process_t process {};
            process.steady_time = start;
            process.frames_count = (uint32_t) n;
            process.audio_inputs = inBuffers;
            process.audio_inputs_count = inputPorts;
            process.audio_outputs = &outBuffer;
            process.audio_outputs_count = 1;
            process.in_events = &eventList.input;
            process.out_events = &outputEvents.output;

            // Counting starts right before the call and stops right after it, so the copying and
            // event handling around it are left out.
            if (count)
                vexalt::claphost::startCounting();
            const auto status = callPlugin ? plugin.process (&plugin, &process) : CLAP_PROCESS_CONTINUE;
            const auto counts = vexalt::claphost::stopCounting();
            if (status == CLAP_PROCESS_ERROR)
                throw Failure ("the plug-in failed to process");

            if (count)
            {
                ++totals.blocks;
                // A reference to one of two sums, chosen by whether this block carried events. The
                // additions below thus go to the right one without a second test.
                auto& sum = used > 0 ? totals.withEvents : totals.quiet;
                totals.blocksWithEvents += used > 0 ? 1 : 0;
                totals.eventsSent += (long) used;
                sum.allocations += counts.allocations;
                sum.locks += counts.locks;
            }

            for (int i = 0; i < n; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    output.interleaved[(size_t) ((start + i) * 2 + ch)] = mainOut[(size_t) ch][(size_t) i];
        }
    };

    // The plug-in runs on an audio thread of its own, as in a DAW.
    std::string audioError;
    double cpuSeconds = 0.0, hostSeconds = 0.0;
    // An exception that leaves a thread's function would end the program, so the message is kept
    // in audioError and thrown again on the main thread after join.
    std::thread audio ([&]
    {
        // Set by the thread itself before its first call into the plug-in, so the thread check
        // already answers correctly during start_processing.
        host.audioThread = std::this_thread::get_id();
        try
        {
            if (! plugin.start_processing (&plugin))
                throw Failure ("the plug-in did not start processing");
            // This pass produces the counts for the real-time report and also serves as the
            // untimed run before a benchmark, so first-time costs stay out of the timing.
            pass (options.realtime);
            if (options.benchmarkPasses > 0)
            {
                // Both clock readings have to be taken on this thread, because threadSeconds
                // measures the thread that calls it.
                const auto begin = threadSeconds();
                for (int i = 0; i < options.benchmarkPasses; ++i)
                    pass (false);
                cpuSeconds = threadSeconds() - begin;
                // The same passes without the plug-in: this host's own copying, to tell
                // apart from the plug-in's cost.
                const auto hostBegin = threadSeconds();
                for (int i = 0; i < options.benchmarkPasses; ++i)
                    pass (false, false);
                hostSeconds = threadSeconds() - hostBegin;
            }
            plugin.stop_processing (&plugin);
        }
        catch (const std::exception& e)
        {
            audioError = e.what();
        }
    });
    // The main thread serves nothing while it waits here. What the plug-in requested in the
    // meantime stays flagged until the settling step below.
    audio.join();
    host.audioThread = std::thread::id();
    if (! audioError.empty())
        throw Failure (audioError);

    // Seconds times 1e9 over the frames processed: 0.048 s for 48000 frames in 10 passes is 100 ns
    // per frame.
    if (options.benchmarkPasses > 0)
        std::cout << "benchmark\t" << cpuSeconds * 1.0e9 / ((double) frames * options.benchmarkPasses) << " ns per frame (thread CPU time; "
                  << frames << " frames x " << options.benchmarkPasses << " passes in blocks of " << block << ")\thost alone "
                  << hostSeconds * 1.0e9 / ((double) frames * options.benchmarkPasses) << " ns per frame\n";

    if (options.realtime)
    {
        std::cout << "realtime\t" << (vexalt::claphost::realtimeCountingAvailable() ? "counted" : "not counted (sanitizer build)")
                  << "\tblocks " << totals.blocks << "\twithout events: allocations " << totals.quiet.allocations << " locks "
                  << totals.quiet.locks << "\twith events (" << totals.blocksWithEvents << " blocks, " << totals.eventsSent
                  << " events): allocations " << totals.withEvents.allocations << " locks " << totals.withEvents.locks << "\n";
    }

    // What the plug-in asks of the main thread after processing: a restart when its latency
    // changed, carried out as a host does (deactivate, activate, read the latency).
    if (options.settleMs > 0)
    {
        // A restart requested during processing is already flagged, so this returns at once in
        // that case. Otherwise it serves the plug-in until the request comes or the time is up.
        host.serveMainThread (std::chrono::milliseconds (options.settleMs), [&] { return host.restartRequested.load(); });
        if (host.restartRequested.exchange (false))
        {
            // Noted before deactivating, so that \"latency changed yes\" means the plug-in
            // announced the change during the restart itself and not earlier.
            const auto changesBefore = host.latencyChanges.load();
            plugin.deactivate (&plugin);
            if (! plugin.activate (&plugin, input.sampleRate, 1, (uint32_t) block))
                throw Failure ("the plug-in did not activate again");
            std::cout << "restart\tlatency " << latency->get (&plugin) << "\tlatency changed "
                      << (host.latencyChanges.load() > changesBefore ? "yes" : "no") << "\n";
        }
        else
            std::cout << "restart\tnone\n";
    }

    // Pairs with whichever activate call came last, the first one or that of the restart. The
    // plug-in is inactive from here on, also while its state is saved.
    plugin.deactivate (&plugin);
    writeWav (outPath, output);

    // After modulation, the values the host sees (which modulation leaves alone).
    if (! options.mods.empty())
        if (auto* params = host.extensionOf<clap_plugin_params_t> (CLAP_EXT_PARAMS))
        {
            std::cout.precision (9);
            for (const auto& info : infos)
            {
                double value = 0.0;
                params->get_value (&plugin, info.id, &value);
                std::cout << "value\t" << info.id << "\t" << value << "\n";
            }
        }

    // Saved after processing, so the plug-in has already seen the parameter events of this run.
    if (! options.saveStatePath.empty())
    {
        MemoryOutput out;
        if (! host.extensionOf<clap_plugin_state_t> (CLAP_EXT_STATE)->save (&plugin, &out.stream))
            throw Failure ("the plug-in did not save its state");
        writeFile (options.saveStatePath, out.bytes);
    }

    // Checked last, so the WAV file and the state exist even when the check fails. Where counting
    // is not available the sums prove nothing and cannot fail the run.
    if (options.realtime && vexalt::claphost::realtimeCountingAvailable()
        && (totals.quiet.allocations != 0 || totals.quiet.locks != 0))
        return 3;

    return 0;
}

int usage()
{
    std::cerr << "usage: vexalt-claphost [--set NAME=VALUE[@FRAME]]... [--mod NAME=AMOUNT[@FRAME]]... [--key K.wav] [--state F] [--preset NAME] [--preset-key KEY] [--save-state F] [--block N]\n"
                 "                       [--settle MS] [--realtime] [--benchmark PASSES] PLUGIN.clap IN.wav OUT.wav\n"
                 "       vexalt-claphost --describe PLUGIN.clap\n"
                 "       vexalt-claphost --gui PLUGIN.clap\n";
    // Status 2 stands for a wrong command line. It differs from 1 for a failure at run time and
    // from 3 for the failed real-time check.
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    RunOptions options;
    bool describeOnly = false, guiOnly = false;
    std::vector<std::string> positional;

    try
    {
        for (int i = 1; i < argc; ++i)
        {
            const std::string arg = argv[i];
            // Advances the loop's own index, so the option's value is not looked at again as an
            // argument. It must therefore be called once per option that takes a value.
            const auto value = [&] () -> std::string
            {
                if (i + 1 >= argc)
                    throw Failure (arg + " needs a value");
                return argv[++i];
            };

            if (arg == "--describe")
                describeOnly = true;
            else if (arg == "--gui")
                guiOnly = true;
            else if (arg == "--realtime")
                options.realtime = true;
            else if (arg == "--set")
                options.sets.push_back (value());
            else if (arg == "--mod")
                options.mods.push_back (value());
            else if (arg == "--key")
                options.keyPath = value();
            else if (arg == "--state")
                options.statePath = value();
            else if (arg == "--preset")
                options.preset = value();
            else if (arg == "--preset-key")
                options.presetKeys.push_back (value());
            else if (arg == "--save-state")
                options.saveStatePath = value();
            else if (arg == "--block")
                options.block = std::stoi (value());
            else if (arg == "--settle")
                options.settleMs = std::stoi (value());
            else if (arg == "--benchmark")
                options.benchmarkPasses = std::stoi (value());
            else if (arg.rfind ("--", 0) == 0)
                return usage();
            else
                positional.push_back (arg);
        }
    }
    catch (const std::exception& e)
    {
        // Reached for an option without its value and for numbers that stoi cannot read. Unknown
        // options starting with two dashes go straight to the usage text.
        std::cerr << "vexalt-claphost: " << e.what() << "\n";
        return usage();
    }

    // Describing and the editor take just the plug-in's path; processing takes three paths. The
    // shift binds more tightly than the comparison, so the upper limit for a block is 65536
    // frames.
    if (positional.size() != (describeOnly || guiOnly ? 1u : 3u) || options.block < 1 || options.block > 1 << 16)
        return usage();

    try
    {
        const auto& entry = loadEntry (positional[0]);
        // Declared in this scope so that it outlives the destroy call below, during which the
        // plug-in may still call its host.
        Host host;
        const auto* plugin = createPlugin (entry, host);
        int status = 0;

        // Done in every mode, so a preset provider that fails ends the program even when no preset
        // was asked for.
        const auto presets = discoverPresets (entry);
        if (describeOnly)
        {
            auto* factory = static_cast<const clap_plugin_factory_t*> (entry.get_factory (CLAP_PLUGIN_FACTORY_ID));
            describe (host, *factory->get_plugin_descriptor (factory, 0), presets);
        }
        else if (guiOnly)
            status = openEditor (host);
        else
            status = run (host, options, presets, positional[1], positional[2]);

        // The instance goes first: CLAP requires plug-ins to be destroyed before the entry is shut
        // down by deinit.
        plugin->destroy (plugin);
        entry.deinit();
        return status;
    }
    catch (const std::exception& e)
    {
        std::cerr << "vexalt-claphost: " << e.what() << "\n";
        return 1;
    }
}
