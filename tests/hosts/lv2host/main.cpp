// vexalt-lv2host: a small offline LV2 host. It loads a plug-in through lilv the way a
// DAW does (URID map/unmap, options, bounded block length, atom control ports, presets
// through the state interface, parameters through patch:Set), runs a WAV file through it
// block by block and writes the result as a 32-bit float WAV file.

#include "CommandLine.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/port-groups/port-groups.h>
#include <lv2/presets/presets.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <strings.h>
#include <unordered_map>
#include <utility>
#include <vector>

#if defined (__x86_64__) || defined (_M_X64)
 #include <xmmintrin.h>
#endif

namespace
{

constexpr const char* programName = "vexalt-lv2host";
constexpr const char* rdfsLabelUri = "http://www.w3.org/2000/01/rdf-schema#label";
constexpr const char* rdfsRangeUri = "http://www.w3.org/2000/01/rdf-schema#range";
constexpr const char* rdfValueUri = "http://www.w3.org/1999/02/22-rdf-syntax-ns#value";

/** Fails the run with a message for the user; caught in main. */
struct HostError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

/** Asked for something the command line cannot mean; caught in main, answered with usage. */
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

void printUsage (FILE* stream)
{
    // This text is a format string: a literal percent sign in it would have to be doubled, and the
    // four %s at the top each take programName.
    std::fprintf (stream,
        "Usage: %s [OPTIONS] PLUGIN_URI IN.wav OUT.wav\n"
        "       %s --list-parameters PLUGIN_URI\n"
        "       %s --list-presets PLUGIN_URI\n"
        "       %s --list-ports PLUGIN_URI\n"
        "\n"
        "Runs IN.wav through an LV2 plug-in and writes OUT.wav (32-bit float, same rate).\n"
        "Plug-ins are found through LV2_PATH (or --bundle).\n"
        "\n"
        "  --preset URI|LABEL   restore this preset of the plug-in before processing\n"
        "  --state FILE         restore a state saved with --save-state before processing\n"
        "  --save-state FILE    save the plug-in's state after processing, as a session would\n"
        "  --set KEY=VALUE      set a parameter with patch:Set at the first block; KEY is the\n"
        "                       parameter URI, its last segment or its label (repeatable;\n"
        "                       applied after --preset)\n"
        "  --control SYMBOL=VALUE  set a control input port before processing (repeatable)\n"
        "  --key KEY.wav        feed the plug-in's sidechain ports (lv2:isSideChain) from this\n"
        "                       file; without it they get silence, as from a host that routes\n"
        "                       no key. A mono file feeds every sidechain port\n"
        "  --block N            block length in frames (default 512)\n"
        "  --benchmark PASSES   time the plug-in instead: the whole file is held in memory and\n"
        "                       run through PASSES times (after one untimed pass) with the\n"
        "                       audio ports connected into it block by block; prints the\n"
        "                       mean time per frame in ns (thread CPU time, and wall clock);\n"
        "                       OUT.wav gets the last pass\n"
        "  --flush-denormals    process with denormal numbers flushed to zero (FTZ and DAZ\n"
        "                       on x86-64, FZ on ARM64), as audio hosts set their threads\n"
        "  --bundle DIR         also load the bundle in DIR\n"
        "  --verbose            print the parameter changes the plug-in reports\n"
        "  --list-parameters    print URI, label, minimum, maximum, default per parameter, then\n"
        "                       its scale points as LABEL=VALUE separated by '|'\n"
        "  --list-presets       print URI and label per preset\n"
        "  --list-ports         print index, symbol, direction and kind per port, then its\n"
        "                       group's symbol, properties (optional, sidechain) and name\n"
        "  --help               show this text\n",
        programName, programName, programName, programName);
}

//==============================================================================
/** URID map and unmap shared with the plug-in. The plug-in may map from any thread. */
class UridMap
{
public:
    // The C structs hold plain function pointers, so the lambdas capture nothing and get the
    // object back through the handle. That handle is this object's address, so a UridMap has to
    // stay where it was built; the mutex member already makes it neither copyable nor movable.
    UridMap()
    {
        mapFeatureData.handle = this;
        mapFeatureData.map = [] (LV2_URID_Map_Handle handle, const char* uri)
        {
            return static_cast<UridMap*> (handle)->map (uri);
        };
        unmapFeatureData.handle = this;
        unmapFeatureData.unmap = [] (LV2_URID_Unmap_Handle handle, LV2_URID urid)
        {
            return static_cast<UridMap*> (handle)->unmap (urid);
        };
    }

    // Gives a URI its number, creating one at the first request and returning the same one from
    // then on. A null URI gives 0, which is never handed out as an id.
    LV2_URID map (const char* uri)
    {
        if (uri == nullptr)
            return 0;

        // Held over both the search and the insertion; otherwise two threads asking for the same
        // new URI could each create an id for it.
        const std::lock_guard<std::mutex> lock (mutex);
        const auto found = ids.find (uri);

        if (found != ids.end())
            return found->second;

        uris.push_back (std::make_unique<std::string> (uri));
        // The size is taken after the push, so ids start at 1: the first URI lands at index 0 and
        // gets id 1. unmap undoes this with id - 1.
        const auto id = static_cast<LV2_URID> (uris.size());
        ids.emplace (*uris.back(), id);
        return id;
    }

    // Returns null for 0 and for ids that were not handed out. The pointer stays usable after the
    // lock is released, because entries are not removed or changed while the map exists.
    const char* unmap (LV2_URID id)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return id >= 1 && id <= uris.size() ? uris[id - 1]->c_str() : nullptr;
    }

    LV2_URID_Map* mapFeature() { return &mapFeatureData; }
    LV2_URID_Unmap* unmapFeature() { return &unmapFeatureData; }

private:
    std::mutex mutex;
    std::vector<std::unique_ptr<std::string>> uris; // stable c_str() for unmap
    std::unordered_map<std::string, LV2_URID> ids;
    LV2_URID_Map mapFeatureData {};
    LV2_URID_Unmap unmapFeatureData {};
};

//==============================================================================
struct NodeDeleter { void operator() (LilvNode* node) const { lilv_node_free (node); } };
// These deleters tie each C handle to its matching release call, so that a HostError thrown
// halfway through a method still frees what was opened before it.
struct NodesDeleter { void operator() (LilvNodes* nodes) const { lilv_nodes_free (nodes); } };
struct WorldDeleter { void operator() (LilvWorld* world) const { lilv_world_free (world); } };
struct StateDeleter { void operator() (LilvState* state) const { lilv_state_free (state); } };
struct SndfileCloser { void operator() (SNDFILE* file) const { sf_close (file); } };

using Node = std::unique_ptr<LilvNode, NodeDeleter>;
using Nodes = std::unique_ptr<LilvNodes, NodesDeleter>;

// Copies the text out, so the result outlives the node. A null node gives an empty string, which
// lets callers pass in a lookup that found nothing, such as a parameter without a label.
std::string nodeText (const LilvNode* node)
{
    return node != nullptr && lilv_node_as_string (node) != nullptr ? lilv_node_as_string (node) : "";
}

/** Vocabulary used by the host, created once per world. */
struct Vocabulary
{
    // The nodes are created in the given world and have to be freed before it, so an owner must
    // declare its Vocabulary after the world.
    explicit Vocabulary (LilvWorld* world)
        : audioPort (lilv_new_uri (world, LV2_CORE__AudioPort)),
          controlPort (lilv_new_uri (world, LV2_CORE__ControlPort)),
          cvPort (lilv_new_uri (world, LV2_CORE__CVPort)),
          atomPort (lilv_new_uri (world, LV2_ATOM__AtomPort)),
          inputPort (lilv_new_uri (world, LV2_CORE__InputPort)),
          outputPort (lilv_new_uri (world, LV2_CORE__OutputPort)),
          connectionOptional (lilv_new_uri (world, LV2_CORE__connectionOptional)),
          isSideChain (lilv_new_uri (world, LV2_CORE_PREFIX "isSideChain")), // no macro in lv2.h
          designation (lilv_new_uri (world, LV2_CORE__designation)),
          controlDesignation (lilv_new_uri (world, LV2_CORE__control)),
          freeWheeling (lilv_new_uri (world, LV2_CORE__freeWheeling)),
          minimumSize (lilv_new_uri (world, LV2_RESIZE_PORT__minimumSize)),
          preset (lilv_new_uri (world, LV2_PRESETS__Preset)),
          writable (lilv_new_uri (world, LV2_PATCH__writable)),
          label (lilv_new_uri (world, rdfsLabelUri)),
          range (lilv_new_uri (world, rdfsRangeUri)),
          minimum (lilv_new_uri (world, LV2_CORE__minimum)),
          maximum (lilv_new_uri (world, LV2_CORE__maximum)),
          defaultValue (lilv_new_uri (world, LV2_CORE__default)),
          scalePoint (lilv_new_uri (world, LV2_CORE__scalePoint)),
          value (lilv_new_uri (world, rdfValueUri))
    {
    }

    Node audioPort, controlPort, cvPort, atomPort, inputPort, outputPort, connectionOptional, isSideChain,
         designation, controlDesignation, freeWheeling, minimumSize, preset, writable, label, range,
         minimum, maximum, defaultValue, scalePoint, value;
};

/** Mapped URIs the host forges and parses atoms with. */
struct Urids
{
    // Mapping goes through the same UridMap that the plug-in is given, so both sides mean the same
    // thing by each number. Doing it once here lets the block loop compare integers instead of
    // strings.
    explicit Urids (UridMap& map)
        : atomChunk (map.map (LV2_ATOM__Chunk)),
          atomSequence (map.map (LV2_ATOM__Sequence)),
          atomObject (map.map (LV2_ATOM__Object)),
          atomFloat (map.map (LV2_ATOM__Float)),
          atomDouble (map.map (LV2_ATOM__Double)),
          atomInt (map.map (LV2_ATOM__Int)),
          atomLong (map.map (LV2_ATOM__Long)),
          atomBool (map.map (LV2_ATOM__Bool)),
          atomUrid (map.map (LV2_ATOM__URID)),
          patchSet (map.map (LV2_PATCH__Set)),
          patchProperty (map.map (LV2_PATCH__property)),
          patchValue (map.map (LV2_PATCH__value)),
          maxBlockLength (map.map (LV2_BUF_SIZE__maxBlockLength)),
          minBlockLength (map.map (LV2_BUF_SIZE__minBlockLength)),
          nominalBlockLength (map.map (LV2_BUF_SIZE__nominalBlockLength)),
          sequenceSize (map.map (LV2_BUF_SIZE__sequenceSize)),
          sampleRate (map.map (LV2_PARAMETERS__sampleRate))
    {
    }

    LV2_URID atomChunk, atomSequence, atomObject, atomFloat, atomDouble, atomInt, atomLong,
             atomBool, atomUrid, patchSet, patchProperty, patchValue, maxBlockLength,
             minBlockLength, nominalBlockLength, sequenceSize, sampleRate;
};

//==============================================================================
/** What audio hosts do on their processing threads: denormal results and inputs are
    taken as zero, so a plug-in's cost does not depend on whether it guards itself. */
void flushDenormalsOnThisThread()
{
#if defined (__x86_64__) || defined (_M_X64)
    // Sets the two bits and keeps the rest of the control register, such as the rounding mode:
    // 0x8040 is 0x8000 (bit 15) plus 0x40 (bit 6). The register belongs to the thread, so other
    // threads are unaffected.
    _mm_setcsr (_mm_getcsr() | 0x8040);   // FTZ (bit 15) and DAZ (bit 6)
#elif defined (__aarch64__)
    std::uint64_t fpcr = 0;
    // Read, set bit 24 and write back, so the other floating-point settings of the thread survive.
    asm volatile ("mrs %0, fpcr" : "=r" (fpcr));
    asm volatile ("msr fpcr, %0" : : "r" (fpcr | (std::uint64_t { 1 } << 24)));   // FZ
#endif
}

//==============================================================================
struct CommandLine
{
    // Empty strings stand for options that were not given; the code tests them with empty() before
    // acting.
    std::string pluginUri, inputPath, outputPath, preset, stateIn, stateOut, bundle, keyPath;
    // Kept in the order given. For a repeated key each assignment is carried out in turn, so the
    // later one takes effect last.
    std::vector<std::pair<std::string, std::string>> sets, controls;
    int blockLength = 512;
    // Zero means ordinary processing; a positive number switches process() to the benchmark.
    int benchmarkPasses = 0;
    bool verbose = false, listParameters = false, listPresets = false, listPorts = false, help = false;
    bool flushDenormals = false;
};

// Accepts 1 up to and including maximum. Text that is not an integer, zero and negative numbers
// all end in a UsageError that quotes the text.
int parsePositiveInt (const std::string& text, const char* what, int maximum)
{
    const auto value = vexalt::cli::parseInteger (text);

    if (! value.has_value() || *value < 1 || *value > maximum)
        throw UsageError (std::string (what) + " must be a whole number from 1 to "
                          + std::to_string (maximum) + ", got '" + text + "'");

    // The range check above makes the narrowing cast lossless, as maximum is itself an int.
    return static_cast<int> (*value);
}

/** "KEY=VALUE" split at the first '=', both sides non-empty. */
std::pair<std::string, std::string> splitAssignment (const std::string& option, const char* keyName, const std::string& assignment)
{
    // Splitting at the first '=' lets the value hold more of them: "a=b=c" gives "a" and "b=c".
    // "=c" and "a=" are refused because one side would be empty.
    const auto equals = assignment.find ('=');

    if (equals == std::string::npos || equals == 0 || equals + 1 == assignment.size())
        throw UsageError (option + " needs " + keyName + "=VALUE, got '" + assignment + "'");

    return { assignment.substr (0, equals), assignment.substr (equals + 1) };
}

// Collects each option's values as text first and converts them afterwards, so that mistakes in
// numbers and assignments are reported as UsageError with this host's own wording.
CommandLine parseCommandLine (int argc, char** argv)
{
    CommandLine result;
    CLI::App app;
    vexalt::cli::setUp (app);
    // Vectors, also for options that count once, so that repeating an option is not an error in
    // itself; the code below picks the last value.
    std::vector<std::string> presets, statesIn, statesOut, keys, sets, controls, benchmarkPasses, blockLengths, bundles, positional;
    vexalt::cli::addSwitch (app, "-h,--help", result.help);
    vexalt::cli::addValues (app, "--preset", presets);
    vexalt::cli::addValues (app, "--state", statesIn);
    vexalt::cli::addValues (app, "--save-state", statesOut);
    vexalt::cli::addValues (app, "--key", keys);
    vexalt::cli::addValues (app, "--set", sets);
    vexalt::cli::addValues (app, "--control", controls);
    vexalt::cli::addValues (app, "--benchmark", benchmarkPasses);
    vexalt::cli::addValues (app, "--block", blockLengths);
    vexalt::cli::addValues (app, "--bundle", bundles);
    vexalt::cli::addSwitch (app, "--flush-denormals", result.flushDenormals);
    vexalt::cli::addSwitch (app, "-v,--verbose", result.verbose);
    vexalt::cli::addSwitch (app, "--list-parameters", result.listParameters);
    vexalt::cli::addSwitch (app, "--list-presets", result.listPresets);
    vexalt::cli::addSwitch (app, "--list-ports", result.listPorts);
    app.add_option ("arguments", positional);

    // argv[0] is the program name and is left out of what gets parsed.
    if (const auto mistake = vexalt::cli::parse (app, std::vector<std::string> (argv + 1, argv + argc)))
        throw UsageError (*mistake);

    // Given more than once, the last value counts.
    for (auto [values, target] : { std::pair { &presets, &result.preset }, { &statesIn, &result.stateIn },
                                    { &statesOut, &result.stateOut }, { &keys, &result.keyPath },
                                    { &bundles, &result.bundle } })
        if (! values->empty())
            *target = values->back();

    for (const auto& set : sets)
        result.sets.push_back (splitAssignment ("--set", "KEY", set));

    for (const auto& control : controls)
        result.controls.push_back (splitAssignment ("--control", "SYMBOL", control));

    // Each value is checked, also those a later one replaces, so a bad number is reported even if
    // a good one follows it.
    for (const auto& passes : benchmarkPasses)
        result.benchmarkPasses = parsePositiveInt (passes, "--benchmark", 1 << 20);

    // 1 << 20 is 1048576 frames, the longest block accepted. The limit also bounds the buffers,
    // which are sized from the block length.
    for (const auto& length : blockLengths)
        result.blockLength = parsePositiveInt (length, "--block", 1 << 20);

    // Has to come before the count of positional arguments, or a bare --help would fail for want
    // of a plug-in URI.
    if (result.help)
        return result;

    const bool listing = result.listParameters || result.listPresets || result.listPorts;
    // Listing needs the plug-in alone; processing also needs the input and output files. The exact
    // count is required, so a stray extra argument is refused as well.
    const size_t expected = listing ? 1 : 3;

    if (positional.size() != expected)
        throw UsageError (listing ? "expected PLUGIN_URI" : "expected PLUGIN_URI IN.wav OUT.wav");

    // Both would write the plug-in's whole state, and the second restore would override the first.
    if (! result.preset.empty() && ! result.stateIn.empty())
        throw UsageError ("give either --preset or --state, not both");

    // Reading these elements relies on the count check above.
    result.pluginUri = positional[0];

    if (! listing)
    {
        result.inputPath = positional[1];
        result.outputPath = positional[2];
    }

    return result;
}

//==============================================================================
struct ParameterInfo
{
    // One parameter the plug-in declares as patch:writable. The has flags tell a declared bound of
    // 0 from a bound that is absent, as the numbers start at 0 either way.
    std::string uri, label;
    // valueType is the mapped rdfs:range and decides in forgeValue which atom type a --set value
    // is sent as.
    LV2_URID urid = 0, valueType = 0;
    bool hasMinimum = false, hasMaximum = false, hasDefault = false;
    double minimum = 0, maximum = 0, defaultValue = 0;
    std::vector<std::pair<std::string, double>> scalePoints;   // label, value
};

struct PresetInfo
{
    std::string uri, label;
};

/** Last segment of a URI: what follows the last ':', '#' or '/'. */
std::string lastSegment (const std::string& uri)
{
    const auto cut = uri.find_last_of (":#/");
    // A URI without a separator is returned whole, and one that ends in a separator gives an empty
    // string. For example "urn:demo#gain" gives "gain", since the '#' comes after the ':'.
    return cut == std::string::npos ? uri : uri.substr (cut + 1);
}

std::string formatNumber (double value)
{
    // Nine significant digits are enough to tell any two 32-bit floats apart, and %g drops
    // trailing zeros, so 0.5 prints as "0.5". The longest such text fits easily in 64 characters.
    char text[64];
    std::snprintf (text, sizeof (text), "%.9g", value);
    return text;
}

class Host
{
public:
    // Loads the plug-in's description and its parameter and preset lists, but not an instance;
    // that waits for process(), so the listing methods work without running plug-in code. The
    // command line is kept by reference and has to outlive the host.
    explicit Host (const CommandLine& commandLine)
        : options (commandLine),
          world (lilv_world_new()),
          vocabulary (world.get()),
          urids (uridMap)
    {
        if (! options.bundle.empty())
        {
            auto path = options.bundle;

            // A bundle URI names a directory and must end in a slash for lilv to resolve the files
            // inside it.
            if (path.back() != '/')
                path += '/';

            Node bundleUri (lilv_new_file_uri (world.get(), nullptr, path.c_str()));
            lilv_world_load_bundle (world.get(), bundleUri.get());
        }

        // Adds the bundles found through LV2_PATH to the one loaded above, so that bundles the
        // plug-in refers to can be found as well.
        lilv_world_load_all (world.get());

        Node uri (lilv_new_uri (world.get(), options.pluginUri.c_str()));
        // The world owns the plug-in description, so the pointer is not freed here and is good for
        // as long as the world is.
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world.get()), uri.get());

        if (plugin == nullptr)
        {
            // getenv gives null when the variable is not set, which must not reach the string
            // concatenation; the message then says "unset".
            const char* lv2Path = std::getenv ("LV2_PATH");
            throw HostError ("plug-in <" + options.pluginUri + "> not found (LV2_PATH="
                             + (lv2Path != nullptr ? lv2Path : "unset")
                             + "); LV2_PATH must name the folder that holds the .lv2 bundle");
        }

        // Needs plugin to be set. The lists are not changed after this point, which lets
        // resolveSets keep pointers to their elements.
        parameters = findParameters();
        presets = findPresets();
    }

    int listParameters() const
    {
        for (const auto& p : parameters)
        {
            std::string points;
            // The separator goes in front of each entry but the first: two points give
            // "Off=0|On=1".
            for (const auto& [label, value] : p.scalePoints)
                points += (points.empty() ? "" : "|") + label + "=" + formatNumber (value);

            // The temporary strings behind c_str() live until the end of the full expression, so
            // they outlast the printf call. Bounds that were not declared leave their column
            // empty, which keeps the tab count constant.
            std::printf ("%s\t%s\t%s\t%s\t%s\t%s\n", p.uri.c_str(), p.label.c_str(),
                         p.hasMinimum ? formatNumber (p.minimum).c_str() : "",
                         p.hasMaximum ? formatNumber (p.maximum).c_str() : "",
                         p.hasDefault ? formatNumber (p.defaultValue).c_str() : "", points.c_str());
        }
        return 0;
    }

    int listPorts() const
    {
        // The port names its group, and the group, a separate resource, carries the symbol, so two
        // lookups are needed. Ports are read straight from lilv here because describePorts would
        // throw on port types this host cannot run.
        Node groupPredicate (lilv_new_uri (world.get(), LV2_PORT_GROUPS__group));
        Node symbolPredicate (lilv_new_uri (world.get(), LV2_CORE__symbol));

        for (uint32_t i = 0, n = lilv_plugin_get_num_ports (plugin); i < n; ++i)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, i);
            const auto is = [&] (const Node& type) { return lilv_port_is_a (plugin, port, type.get()); };
            const auto kind = is (vocabulary.audioPort) ? "audio" : is (vocabulary.controlPort) ? "control"
                            : is (vocabulary.atomPort) ? "atom" : "other";

            std::string group;
            // groups is declared in the outer condition so that it outlives the inner lookup,
            // whose subject node it owns. A port without a group, or a group without a symbol,
            // leaves the column empty.
            if (Nodes groups { lilv_port_get_value (plugin, port, groupPredicate.get()) }; groups != nullptr && lilv_nodes_size (groups.get()) > 0)
                if (Nodes symbols { lilv_world_find_nodes (world.get(), lilv_nodes_get_first (groups.get()), symbolPredicate.get(), nullptr) };
                    symbols != nullptr && lilv_nodes_size (symbols.get()) > 0)
                    group = nodeText (lilv_nodes_get_first (symbols.get()));

            std::string properties;
            if (lilv_port_has_property (plugin, port, vocabulary.connectionOptional.get()))
                properties += "optional ";
            if (lilv_port_has_property (plugin, port, vocabulary.isSideChain.get()))
                properties += "sidechain ";

            // The name is a new node that the caller frees, hence the Node; the symbol printed
            // below still belongs to the port.
            Node name (lilv_port_get_name (plugin, port));
            std::printf ("%u\t%s\t%s\t%s\t%s\t%s\t%s\n", i, nodeText (lilv_port_get_symbol (plugin, port)).c_str(),
                         is (vocabulary.inputPort) ? "in" : "out", kind, group.c_str(), properties.c_str(),
                         nodeText (name.get()).c_str());
        }

        return 0;
    }

    int listPresets() const
    {
        for (const auto& p : presets)
            std::printf ("%s\t%s\n", p.uri.c_str(), p.label.c_str());
        return 0;
    }

    // Runs the file through the plug-in. The order matters: ports are described before
    // instantiation, because the buffer size is passed as an option; state is restored into the
    // instance; and the output file is opened last, so that a failed check leaves an existing file
    // untouched.
    int process()
    {
        const auto pendingSets = resolveSets(); // fail on bad keys before touching any file

        SF_INFO inputInfo {};
        std::unique_ptr<SNDFILE, SndfileCloser> input (sf_open (options.inputPath.c_str(), SFM_READ, &inputInfo));

        // Without a handle to ask, sf_strerror (nullptr) gives the reason for the last failed
        // open.
        if (input == nullptr)
            throw HostError ("cannot read '" + options.inputPath + "': " + sf_strerror (nullptr));

        describePorts();

        // Channels are matched one to one with the main audio inputs, without up- or downmixing.
        // Sidechain inputs are not counted: a stereo effect with a two-channel sidechain still
        // takes a stereo file.
        if (audioInputs.size() != static_cast<size_t> (inputInfo.channels))
            throw HostError ("the plug-in has " + std::to_string (audioInputs.size())
                             + " audio input(s) but '" + options.inputPath + "' has "
                             + std::to_string (inputInfo.channels) + " channel(s)");

        if (audioOutputs.empty())
            throw HostError ("the plug-in has no audio output");

        SF_INFO keyInfo {};
        std::unique_ptr<SNDFILE, SndfileCloser> keyFile;

        if (! options.keyPath.empty())
        {
            keyFile.reset (sf_open (options.keyPath.c_str(), SFM_READ, &keyInfo));

            if (keyFile == nullptr)
                throw HostError ("cannot read '" + options.keyPath + "': " + sf_strerror (nullptr));
            if (keyInputs.empty())
                throw HostError ("the plug-in has no sidechain input for --key");
            // Nothing here resamples, and the key is read with the same frame count as the input,
            // so different rates would let the two drift apart.
            if (keyInfo.samplerate != inputInfo.samplerate)
                throw HostError ("the key's sample rate differs from the input's");
        }

        const auto sampleRate = static_cast<double> (inputInfo.samplerate);
        // The plug-in runs at the file's own rate, which the output file then takes over.
        instantiate (sampleRate);

        if (! options.preset.empty())
            restorePreset (findPreset (options.preset));

        if (! options.stateIn.empty())
            restoreStateFile (options.stateIn);

        // Applied after the preset or state, so that an explicit --control wins over a restored
        // port value.
        applyControls();

        // One output channel for each audio output, which may differ from the input: a mono-in,
        // stereo-out plug-in writes a stereo file.
        SF_INFO outputInfo {};
        outputInfo.samplerate = inputInfo.samplerate;
        outputInfo.channels = static_cast<int> (audioOutputs.size());
        outputInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        std::unique_ptr<SNDFILE, SndfileCloser> output (sf_open (options.outputPath.c_str(), SFM_WRITE, &outputInfo));

        if (output == nullptr)
            throw HostError ("cannot write '" + options.outputPath + "': " + sf_strerror (nullptr));

        // Set after instantiation and restoring, just before processing, and not undone: the
        // thread keeps this mode until the program ends.
        if (options.flushDenormals)
            flushDenormalsOnThisThread();

        try
        {
            if (options.benchmarkPasses > 0)
                runBenchmark (*input, *output, pendingSets, inputInfo.frames);
            else
                run (*input, *output, pendingSets, keyFile.get(), keyInfo.channels);

            // Saved after the last block, so the state includes the parameter changes the run
            // brought about.
            if (! options.stateOut.empty())
                saveStateFile (options.stateOut);

            // Closed by hand because a failure to finish the file shows up in sf_close, whose
            // result the smart pointer's deleter drops. release() gives up ownership first, so the
            // file is not closed a second time in the handler.
            if (sf_close (output.release()) != 0)
                throw HostError ("could not finish writing '" + options.outputPath + "'");
        }
        catch (...)
        {
            // Leave no half-written file behind that could pass for a result.
            output.reset();
            std::remove (options.outputPath.c_str());
            throw;
        }

        return 0;
    }

    // Covers errors as well as normal ends: activated is still set if run() or runBenchmark()
    // threw midway, and an active instance has to be deactivated before it is freed. The body runs
    // before the members go, so the buffers and features the instance was given still exist.
    ~Host()
    {
        if (instance != nullptr)
        {
            if (activated)
                lilv_instance_deactivate (instance);

            lilv_instance_free (instance);
        }
    }

private:
    struct PendingSet
    {
        // Points into Host::parameters, which stays unchanged after construction.
        const ParameterInfo* parameter;
        double value;
    };

    enum class PortRole { audioIn, audioOut, controlIn, controlOut, atomIn, atomOut, cv, unconnected };

    struct Port
    {
        // The default is for ports of a type unknown to this host that the plug-in marks as
        // optional; they are connected to null.
        PortRole role = PortRole::unconnected;
        std::string symbol;
        // The plug-in is connected to this very field, for control inputs and outputs alike.
        // Writing it changes what the plug-in reads at its next run, and the ports vector must not
        // be resized once connected.
        float controlValue = 0.0f;
        bool isControlChannel = false; // the atom input that takes patch messages
        uint32_t minimumSize = 0;
    };

    //==========================================================================
    std::vector<ParameterInfo> findParameters()
    {
        // Lists what the plug-in declares as patch:writable, with range, default and scale points
        // for each. The order is the one lilv returns.
        std::vector<ParameterInfo> result;
        Nodes writable (lilv_plugin_get_value (plugin, vocabulary.writable.get()));

        LILV_FOREACH (nodes, it, writable.get())
        {
            const auto* node = lilv_nodes_get (writable.get(), it);
            ParameterInfo info;
            info.uri = nodeText (node);
            info.urid = uridMap.map (info.uri.c_str());

            // Sets has and value when the description holds a number, and leaves both alone
            // otherwise. Integers are accepted too, as lilv_node_as_float converts them.
            const auto readNumber = [&] (const LilvNode* predicate, bool& has, double& value)
            {
                Node found (lilv_world_get (world.get(), node, predicate, nullptr));

                if (found != nullptr && (lilv_node_is_float (found.get()) || lilv_node_is_int (found.get())))
                {
                    has = true;
                    value = lilv_node_as_float (found.get());
                }
            };

            Node label (lilv_world_get (world.get(), node, vocabulary.label.get(), nullptr));
            info.label = nodeText (label.get());
            Node range (lilv_world_get (world.get(), node, vocabulary.range.get(), nullptr));
            // A parameter without a declared range is treated as a float.
            info.valueType = range != nullptr ? uridMap.map (nodeText (range.get()).c_str()) : urids.atomFloat;
            readNumber (vocabulary.minimum.get(), info.hasMinimum, info.minimum);
            readNumber (vocabulary.maximum.get(), info.hasMaximum, info.maximum);
            readNumber (vocabulary.defaultValue.get(), info.hasDefault, info.defaultValue);

            Nodes points (lilv_world_find_nodes (world.get(), node, vocabulary.scalePoint.get(), nullptr));
            LILV_FOREACH (nodes, p, points.get())
            {
                const auto* point = lilv_nodes_get (points.get(), p);
                Node pointLabel (lilv_world_get (world.get(), point, vocabulary.label.get(), nullptr));
                Node pointValue (lilv_world_get (world.get(), point, vocabulary.value.get(), nullptr));
                // A point without a value is left out; one without a label is kept with an empty
                // label.
                if (pointValue != nullptr)
                    info.scalePoints.emplace_back (nodeText (pointLabel.get()), lilv_node_as_float (pointValue.get()));
            }
            // The description holds the points as an unordered set, so they are put in ascending
            // order of value for the listing.
            std::sort (info.scalePoints.begin(), info.scalePoints.end(),
                       [] (const auto& a, const auto& b) { return a.second < b.second; });

            result.push_back (std::move (info));
        }

        return result;
    }

    std::vector<PresetInfo> findPresets()
    {
        std::vector<PresetInfo> result;
        Nodes related (lilv_plugin_get_related (plugin, vocabulary.preset.get()));

        LILV_FOREACH (nodes, it, related.get())
        {
            const auto* node = lilv_nodes_get (related.get(), it);
            // The label usually sits in the preset's own file, which the manifest only refers to.
            // Without loading that resource first, the lookup below could come back empty.
            lilv_world_load_resource (world.get(), node);
            Node label (lilv_world_get (world.get(), node, vocabulary.label.get(), nullptr));
            result.push_back ({ nodeText (node), nodeText (label.get()) });
        }

        // Sorted by URI so that the listing does not depend on the order in which lilv returns the
        // presets.
        std::sort (result.begin(), result.end(),
                   [] (const PresetInfo& a, const PresetInfo& b) { return a.uri < b.uri; });
        return result;
    }

    // Resolves a --set key in two steps: an exact URI wins at once, otherwise the key must match
    // exactly one parameter by last segment (case matters) or label (case ignored). The reference
    // points into parameters.
    const ParameterInfo& findParameter (const std::string& key) const
    {
        std::vector<const ParameterInfo*> matches;

        for (const auto& p : parameters)
            if (p.uri == key)
                return p;

        for (const auto& p : parameters)
            if (lastSegment (p.uri) == key || strcasecmp (p.label.c_str(), key.c_str()) == 0)
                matches.push_back (&p);

        if (matches.size() == 1)
            return *matches.front();

        std::string known;

        // The message lists the last segments, which are themselves accepted as keys.
        for (const auto& p : parameters)
            known += (known.empty() ? "" : ", ") + lastSegment (p.uri);

        throw HostError ((matches.empty() ? "unknown parameter '" : "ambiguous parameter '") + key
                         + "'; the plug-in has: " + (known.empty() ? "none" : known));
    }

    const PresetInfo& findPreset (const std::string& key) const
    {
        // URIs are tried over the whole list first, so a preset's URI wins even if another preset
        // carries the same text as its label.
        for (const auto& p : presets)
            if (p.uri == key)
                return p;

        const PresetInfo* match = nullptr;

        for (const auto& p : presets)
        {
            if (p.label == key)
            {
                // Labels need not be unique, so the search goes on after the first hit and refuses
                // a second one instead of picking by order.
                if (match != nullptr)
                    throw HostError ("more than one preset is labelled '" + key + "'; give its URI");

                match = &p;
            }
        }

        if (match == nullptr)
            throw HostError ("no preset '" + key + "' for this plug-in (see --list-presets)");

        return *match;
    }

    // Turns each --set into a parameter and a number before any audio work. A key that cannot be
    // resolved or text that is not a number throws.
    std::vector<PendingSet> resolveSets() const
    {
        std::vector<PendingSet> result;

        for (const auto& [key, text] : options.sets)
        {
            const auto& parameter = findParameter (key);
            const auto number = vexalt::cli::parseNumber (text);

            if (! number.has_value())
                throw HostError ("value for '" + key + "' is not a number: '" + text + "'");

            const auto value = *number;

            // Out of range is a warning, not an error: the value is sent unchanged, and what to do
            // with it is left to the plug-in.
            if ((parameter.hasMinimum && value < parameter.minimum) || (parameter.hasMaximum && value > parameter.maximum))
                std::fprintf (stderr, "%s: warning: %s=%s is outside %s..%s\n", programName, key.c_str(),
                              text.c_str(), formatNumber (parameter.minimum).c_str(),
                              formatNumber (parameter.maximum).c_str());

            result.push_back ({ &parameter, value });
        }

        return result;
    }

    //==========================================================================
    void describePorts()
    {
        const auto numPorts = lilv_plugin_get_num_ports (plugin);
        // The position in this vector is the LV2 port index, which connectPorts and
        // writeControlMessages rely on.
        ports.resize (numPorts);
        bool haveControlChannel = false;

        for (uint32_t i = 0; i < numPorts; ++i)
        {
            const auto* lilvPort = lilv_plugin_get_port_by_index (plugin, i);
            auto& port = ports[i];
            port.symbol = nodeText (lilv_port_get_symbol (plugin, lilvPort));

            const bool isInput = lilv_port_is_a (plugin, lilvPort, vocabulary.inputPort.get());
            const bool isOutput = lilv_port_is_a (plugin, lilvPort, vocabulary.outputPort.get());
            const auto is = [&] (const Node& type) { return lilv_port_is_a (plugin, lilvPort, type.get()); };

            if (is (vocabulary.audioPort))
            {
                // The role is the same for main and sidechain inputs, so both get a buffer; which
                // list the index goes into decides what is copied there.
                port.role = isInput ? PortRole::audioIn : PortRole::audioOut;

                // A sidechain port is not part of the signal the file carries: it gets the
                // key, or silence.
                if (isInput && lilv_port_has_property (plugin, lilvPort, vocabulary.isSideChain.get()))
                    keyInputs.push_back (i);
                else
                    (isInput ? audioInputs : audioOutputs).push_back (i);
            }
            else if (is (vocabulary.controlPort))
            {
                port.role = isInput ? PortRole::controlIn : PortRole::controlOut;

                if (isInput)
                {
                    LilvNode* defaultValue = nullptr;
                    lilv_port_get_range (plugin, lilvPort, &defaultValue, nullptr, nullptr);
                    // A control port without a default starts at 0. Presets, states and --control
                    // may replace the value later.
                    port.controlValue = defaultValue != nullptr ? lilv_node_as_float (defaultValue) : 0.0f;
                    // The default returned by lilv_port_get_range belongs to the caller.
                    lilv_node_free (defaultValue);

                    // This host renders offline, faster or slower than real time.
                    if (hasDesignation (lilvPort, vocabulary.freeWheeling.get()))
                        port.controlValue = 1.0f;
                }
            }
            else if (is (vocabulary.atomPort))
            {
                port.role = isInput ? PortRole::atomIn : PortRole::atomOut;
                Nodes sizes (lilv_port_get_value (plugin, lilvPort, vocabulary.minimumSize.get()));

                // A negative size counts as 0, which keeps the cast to unsigned from turning it
                // into a huge number.
                if (sizes != nullptr && lilv_nodes_size (sizes.get()) > 0)
                    port.minimumSize = static_cast<uint32_t> (std::max (0, lilv_node_as_int (lilv_nodes_get_first (sizes.get()))));

                // One capacity serves all atom ports: the largest size asked for, and at least the
                // 65536 bytes it starts with.
                atomCapacity = std::max (atomCapacity, port.minimumSize);

                // The first input designated as control takes the role; later ones are not marked,
                // so each message is sent once.
                if (isInput && ! haveControlChannel && hasDesignation (lilvPort, vocabulary.controlDesignation.get()))
                    port.isControlChannel = haveControlChannel = true;
            }
            else if (is (vocabulary.cvPort))
            {
                // CV ports get a zeroed buffer of one block, so CV inputs read silence, and what a
                // plug-in writes to CV outputs is not kept.
                port.role = PortRole::cv;
            }
            else if (! lilv_port_has_property (plugin, lilvPort, vocabulary.connectionOptional.get()))
            {
                throw HostError ("port '" + port.symbol + "' has a type this host does not support");
            }

            if (! isInput && ! isOutput)
                throw HostError ("port '" + port.symbol + "' is neither input nor output");
        }

        // Without a designated control port, the first atom input takes the patch messages.
        if (! haveControlChannel)
            for (auto& port : ports)
                if (port.role == PortRole::atomIn)
                {
                    port.isControlChannel = true;
                    break;
                }

        // Rounds up to a multiple of 8, because connectPorts allocates in 64-bit elements: 65536
        // stays as it is, while 65537 becomes 65544. Without it the division there would drop the
        // last bytes.
        atomCapacity = (atomCapacity + 7u) & ~7u;
    }

    // A port may carry several designations, so each one is compared; a port without any gives
    // false.
    bool hasDesignation (const LilvPort* port, const LilvNode* designation) const
    {
        Nodes values (lilv_port_get_value (plugin, port, vocabulary.designation.get()));

        if (values == nullptr)
            return false;

        LILV_FOREACH (nodes, it, values.get())
            if (lilv_node_equals (lilv_nodes_get (values.get(), it), designation))
                return true;

        return false;
    }

    // Builds the options and features, creates the instance and connects its ports. The data lives
    // in members instead of locals because the plug-in gets pointers to it, not copies.
    void instantiate (double sampleRate)
    {
        blockLength = options.blockLength;
        // Promises the plug-in that no run exceeds this length; run() and the benchmark never pass
        // more frames than blockLength.
        maxBlockOption = blockLength;
        minBlockOption = 1; // the last block of a file is usually shorter
        // Tells the plug-in how large the atom buffers are, which is why describePorts has to have
        // settled atomCapacity by now.
        sequenceSizeOption = static_cast<int32_t> (atomCapacity);
        sampleRateOption = static_cast<float> (sampleRate);

        // Each entry points at the member that holds its value. The nominal length shares the
        // maximum's, as blocks are full except possibly the last. The zeroed entry ends the list.
        optionList = {
            { LV2_OPTIONS_INSTANCE, 0, urids.maxBlockLength, sizeof (int32_t), urids.atomInt, &maxBlockOption },
            { LV2_OPTIONS_INSTANCE, 0, urids.minBlockLength, sizeof (int32_t), urids.atomInt, &minBlockOption },
            { LV2_OPTIONS_INSTANCE, 0, urids.nominalBlockLength, sizeof (int32_t), urids.atomInt, &maxBlockOption },
            { LV2_OPTIONS_INSTANCE, 0, urids.sequenceSize, sizeof (int32_t), urids.atomInt, &sequenceSizeOption },
            { LV2_OPTIONS_INSTANCE, 0, urids.sampleRate, sizeof (float), urids.atomFloat, &sampleRateOption },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr }
        };

        // Filled after optionList, whose data() pointer it stores; changing the size of optionList
        // later would leave that pointer stale.
        featureStorage = {
            { LV2_URID__map, uridMap.mapFeature() },
            { LV2_URID__unmap, uridMap.unmapFeature() },
            { LV2_OPTIONS__options, optionList.data() },
            { LV2_BUF_SIZE__boundedBlockLength, nullptr },
        };

        // LV2 takes a null-terminated array of pointers. They point into featureStorage, so that
        // vector must not grow after this.
        features.clear();

        for (auto& feature : featureStorage)
            features.push_back (&feature);

        features.push_back (nullptr);

        // Checked before instantiation so that the user learns which feature is lacking, instead
        // of just seeing the plug-in refuse.
        checkRequiredFeatures();

        instance = lilv_plugin_instantiate (plugin, sampleRate, features.data());

        if (instance == nullptr)
            throw HostError ("could not instantiate <" + options.pluginUri
                             + ">: its binary does not provide this URI or refused the host");

        // Ports have to be connected before the first run, and restoring a state may already write
        // to the control values.
        connectPorts();
    }

    void checkRequiredFeatures() const
    {
        Nodes required (lilv_plugin_get_required_features (plugin));

        if (required == nullptr)
            return;

        LILV_FOREACH (nodes, it, required.get())
        {
            const auto uri = nodeText (lilv_nodes_get (required.get(), it));
            // Compares against the list that is really handed over, so a feature added to
            // featureStorage counts as offered without a change here.
            const bool offered = std::any_of (featureStorage.begin(), featureStorage.end(),
                                              [&] (const LV2_Feature& f) { return uri == f.URI; });

            if (! offered)
                throw HostError ("the plug-in requires <" + uri + ">, which this host does not offer");
        }
    }

    // Gives each port its memory according to its role. The buffers keep their size afterwards,
    // since a reallocation would leave the plug-in with stale pointers.
    void connectPorts()
    {
        audioBuffers.assign (ports.size(), {});
        atomBuffers.assign (ports.size(), {});

        for (uint32_t i = 0; i < ports.size(); ++i)
        {
            auto& port = ports[i];
            void* data = nullptr;

            switch (port.role)
            {
                case PortRole::audioIn:
                case PortRole::audioOut:
                case PortRole::cv:
                    // One block per port, cleared. A sidechain input that gets no key keeps these
                    // zeros, which is its silence.
                    audioBuffers[i].assign (static_cast<size_t> (blockLength), 0.0f);
                    data = audioBuffers[i].data();
                    break;

                case PortRole::controlIn:
                case PortRole::controlOut:
                    data = &port.controlValue;
                    break;

                case PortRole::atomIn:
                case PortRole::atomOut:
                    // 64-bit elements keep the buffer 8-byte aligned, as atoms require.
                    atomBuffers[i].assign (atomCapacity / sizeof (uint64_t), 0);
                    // With the default capacity this is 65536 / 8 = 8192 elements.
                    data = atomBuffers[i].data();
                    break;

                // Connected to null below; describePorts lets this role through for optional ports
                // alone.
                case PortRole::unconnected:
                    break;
            }

            lilv_instance_connect_port (instance, i, data);
        }
    }

    //==========================================================================
    static void setPortValue (const char* symbol, void* userData, const void* value, uint32_t size, uint32_t type)
    {
        // lilv calls back through a C function pointer, so the method is static and the host
        // arrives as userData.
        auto& host = *static_cast<Host*> (userData);

        for (auto& port : host.ports)
        {
            // Values for symbols that are unknown or not control inputs are skipped without a
            // message.
            if (port.symbol != symbol || port.role != PortRole::controlIn)
                continue;

            // The size is checked along with the type before the value is read, so a mismatched
            // pair ends in the warning and leaves the port at its earlier value.
            if (type == host.urids.atomFloat && size == sizeof (float))
                std::memcpy (&port.controlValue, value, sizeof (float));
            else if (type == host.urids.atomDouble && size == sizeof (double))
                port.controlValue = static_cast<float> (*static_cast<const double*> (value));
            else if ((type == host.urids.atomInt || type == host.urids.atomBool) && size == sizeof (int32_t))
                port.controlValue = static_cast<float> (*static_cast<const int32_t*> (value));
            else
                std::fprintf (stderr, "%s: warning: preset value for port '%s' has an unsupported type\n",
                              programName, symbol);
        }
    }

    static const void* getPortValue (const char* symbol, void* userData, uint32_t* size, uint32_t* type)
    {
        // The counterpart of setPortValue, used while saving. It looks for control inputs, since
        // outputs are results and not settings.
        auto& host = *static_cast<Host*> (userData);

        for (const auto& port : host.ports)
        {
            if (port.symbol == symbol && port.role == PortRole::controlIn)
            {
                *size = sizeof (float);
                *type = host.urids.atomFloat;
                // A pointer into the port itself, valid as long as ports is not resized.
                return &port.controlValue;
            }
        }

        *size = 0;
        *type = 0;
        // Null with size and type 0 says that there is no value for this symbol.
        return nullptr;
    }

    // Needs describePorts to have run. Writing the value is enough to pass it on, because the port
    // is connected to that field; with a symbol given twice, the last value stays.
    void applyControls()
    {
        for (const auto& [symbol, text] : options.controls)
        {
            const auto value = vexalt::cli::parseNumber (text);

            if (! value.has_value())
                throw HostError ("value for port '" + symbol + "' is not a number: '" + text + "'");

            // Matches control inputs alone, so naming an audio port or a control output is an
            // error instead of being ignored.
            const auto found = std::find_if (ports.begin(), ports.end(), [&symbol = symbol] (const Port& port)
            {
                return port.symbol == symbol && port.role == PortRole::controlIn;
            });

            if (found == ports.end())
                throw HostError ("the plug-in has no control input port '" + symbol + "'");

            found->controlValue = static_cast<float> (*value);
        }
    }

    void restoreState (const LilvState& state)
    {
        // Port values come back through setPortValue; anything else goes to the
        // plug-in's state interface, which is how presets of plug-ins without
        // control ports carry their settings.
        lilv_state_restore (&state, instance, &Host::setPortValue, this, 0, features.data());
    }

    void restorePreset (const PresetInfo& preset)
    {
        Node presetNode (lilv_new_uri (world.get(), preset.uri.c_str()));
        // Built from what the world has loaded; findPresets loaded the preset's own data into it
        // earlier.
        std::unique_ptr<LilvState, StateDeleter> state (lilv_state_new_from_world (world.get(), uridMap.mapFeature(), presetNode.get()));

        if (state == nullptr)
            throw HostError ("could not load preset <" + preset.uri + ">");

        restoreState (*state);

        if (options.verbose)
            std::fprintf (stderr, "%s: restored preset '%s' <%s>\n", programName, preset.label.c_str(), preset.uri.c_str());
    }

    void restoreStateFile (const std::string& path)
    {
        // The custom deleter closes the file on each way out, including the errors thrown below.
        std::unique_ptr<FILE, int (*) (FILE*)> file (std::fopen (path.c_str(), "rb"), &std::fclose);

        if (file == nullptr)
            throw HostError ("cannot read state file '" + path + "': " + std::strerror (errno));

        std::string text;
        char chunk[4096];

        // Reads to the end in pieces of up to 4096 bytes, without needing the size beforehand, so
        // pipes work too.
        for (size_t got; (got = std::fread (chunk, 1, sizeof (chunk), file.get())) > 0;)
            text.append (chunk, got);

        std::unique_ptr<LilvState, StateDeleter> state (lilv_state_new_from_string (world.get(), uridMap.mapFeature(), text.c_str()));

        if (state == nullptr)
            throw HostError ("'" + path + "' holds no plug-in state");

        // The state names the plug-in it was saved from. It is compared as text with the URI from
        // the command line, so that one plug-in's settings are not fed to another.
        const auto* stateUri = lilv_state_get_plugin_uri (state.get());

        if (stateUri == nullptr || nodeText (stateUri) != options.pluginUri)
            throw HostError ("'" + path + "' holds the state of <" + nodeText (stateUri) + ">, not of <"
                             + options.pluginUri + ">");

        restoreState (*state);
    }

    // Asks the instance for its state, turns it into Turtle text and writes that to path. Control
    // input values come from getPortValue, everything else from the plug-in's own state interface.
    void saveStateFile (const std::string& path)
    {
        // The null arguments are directories for files a state may refer to; this host provides
        // none, and the flags ask for plain, portable data.
        std::unique_ptr<LilvState, StateDeleter> state (lilv_state_new_from_instance (
            plugin, instance, uridMap.mapFeature(), nullptr, nullptr, nullptr, nullptr,
            &Host::getPortValue, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data()));

        if (state == nullptr)
            throw HostError ("the plug-in gave no state to save");

        char* text = lilv_state_to_string (world.get(), uridMap.mapFeature(), uridMap.unmapFeature(),
                                           state.get(), "urn:vexalt-lv2host:state", nullptr);

        if (text == nullptr)
            throw HostError ("could not write the plug-in's state as text");

        // Copied into a string so that lilv's buffer can be released at once, before anything
        // below can throw.
        const std::string turtle (text);
        lilv_free (text);

        std::unique_ptr<FILE, int (*) (FILE*)> file (std::fopen (path.c_str(), "wb"), &std::fclose);

        // The checks run left to right: a file that did not open is not written, and one with a
        // short write is closed by the smart pointer. Closing by hand catches errors that appear
        // when buffered data is flushed; release() prevents a second close.
        if (file == nullptr || std::fwrite (turtle.data(), 1, turtle.size(), file.get()) != turtle.size()
            || std::fclose (file.release()) != 0)
            throw HostError ("cannot write state file '" + path + "'");
    }

    //==========================================================================
    void writeControlMessages (const std::vector<PendingSet>& sets)
    {
        // Rewrites the atom input buffers from the start, for one block. The sets go to the
        // control channel; other atom inputs get an empty sequence. An empty list thus also clears
        // what the block before had sent.
        for (auto& port : ports)
        {
            if (port.role != PortRole::atomIn)
                continue;

            // The port's position in the vector is its index, which finds the matching buffer.
            auto* buffer = reinterpret_cast<uint8_t*> (atomBuffers[static_cast<size_t> (&port - ports.data())].data());
            LV2_Atom_Forge forge;
            lv2_atom_forge_init (&forge, uridMap.mapFeature());
            lv2_atom_forge_set_buffer (&forge, buffer, atomCapacity);

            // Every forge call returns 0 once the buffer is full.
            bool fits = true;
            // Once a write has failed, fits stays false, so a single test at the end covers the
            // lot.
            const auto check = [&fits] (LV2_Atom_Forge_Ref ref) { fits = fits && ref != 0; };

            LV2_Atom_Forge_Frame sequenceFrame;
            // The unit 0 means that event times are counted in frames.
            check (lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0));

            if (port.isControlChannel)
            {
                for (const auto& set : sets)
                {
                    LV2_Atom_Forge_Frame objectFrame;
                    // Time 0 places each change at the first frame of the block. Events share that
                    // time and are read in order, so the last set of a repeated parameter wins.
                    check (lv2_atom_forge_frame_time (&forge, 0));
                    check (lv2_atom_forge_object (&forge, &objectFrame, 0, urids.patchSet));
                    check (lv2_atom_forge_key (&forge, urids.patchProperty));
                    check (lv2_atom_forge_urid (&forge, set.parameter->urid));
                    check (lv2_atom_forge_key (&forge, urids.patchValue));
                    check (forgeValue (forge, set.parameter->valueType, set.value));
                    // Closes the object; the forge adds to the sizes of open frames as it writes,
                    // so frames have to be popped in the reverse order of opening.
                    lv2_atom_forge_pop (&forge, &objectFrame);
                }
            }

            lv2_atom_forge_pop (&forge, &sequenceFrame);

            if (! fits)
                throw HostError ("too many --set values for the plug-in's event buffer");
        }
    }

    LV2_Atom_Forge_Ref forgeValue (LV2_Atom_Forge& forge, LV2_URID type, double value) const
    {
        // Writes the value in the type the parameter declares, since a plug-in may ignore an atom
        // of another type. Types not listed here are sent as float.
        if (type == urids.atomDouble)
            return lv2_atom_forge_double (&forge, value);
        // Rounded to the nearest whole number, halves away from zero, instead of cut off: 2.7
        // gives 3, and -2.5 gives -3.
        if (type == urids.atomInt)
            return lv2_atom_forge_int (&forge, static_cast<int32_t> (std::lround (value)));
        if (type == urids.atomLong)
            return lv2_atom_forge_long (&forge, static_cast<int64_t> (std::llround (value)));
        if (type == urids.atomBool)
            return lv2_atom_forge_bool (&forge, value != 0.0);
        return lv2_atom_forge_float (&forge, static_cast<float> (value));
    }

    // Has to run before each block, because the plug-in overwrites this header with that of the
    // sequence it writes.
    void prepareOutputAtoms()
    {
        for (size_t i = 0; i < ports.size(); ++i)
        {
            if (ports[i].role != PortRole::atomOut)
                continue;

            // The plug-in learns the space it may fill from the chunk's size.
            auto* atom = reinterpret_cast<LV2_Atom*> (atomBuffers[i].data());
            atom->type = urids.atomChunk;
            // The size of an atom leaves out its own 8-byte header: with a capacity of 65536 the
            // plug-in is told 65528.
            atom->size = atomCapacity - static_cast<uint32_t> (sizeof (LV2_Atom));
        }
    }

    // Reads the atom outputs after a run and prints the patch:Set messages among them to stderr.
    // It has to be called before the next prepareOutputAtoms, which resets the headers.
    void reportPluginMessages (int64_t blockStart)
    {
        for (size_t i = 0; i < ports.size(); ++i)
        {
            if (ports[i].role != PortRole::atomOut)
                continue;

            const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*> (atomBuffers[i].data());

            // A port the plug-in did not write still has the chunk type and is skipped. The size
            // check keeps the loop below from walking past the end of the buffer.
            if (sequence->atom.type != urids.atomSequence || sequence->atom.size + sizeof (LV2_Atom) > atomCapacity)
                continue;

            LV2_ATOM_SEQUENCE_FOREACH (sequence, event)
            {
                if (event->body.type != urids.atomObject)
                    continue;

                const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);

                if (object->body.otype != urids.patchSet)
                    continue;

                // Start as null because lv2_atom_object_get leaves a pointer alone when the object
                // lacks that key; the final 0 ends its list of arguments.
                const LV2_Atom* property = nullptr;
                const LV2_Atom* value = nullptr;
                lv2_atom_object_get (object, urids.patchProperty, &property, urids.patchValue, &value, 0);

                if (property == nullptr || property->type != urids.atomUrid || value == nullptr)
                    continue;

                const char* name = uridMap.unmap (reinterpret_cast<const LV2_Atom_URID*> (property)->body);
                // Event times count from the start of the block: an event at frame 10 of the
                // second 512-frame block is reported as 522.
                std::fprintf (stderr, "%s: frame %lld: plug-in reports %s = %s\n", programName,
                              static_cast<long long> (blockStart + event->time.frames),
                              name != nullptr ? lastSegment (name).c_str() : "?",
                              describeValue (value).c_str());
            }
        }
    }

    std::string describeValue (const LV2_Atom* value) const
    {
        if (value->type == urids.atomFloat)
            return formatNumber (reinterpret_cast<const LV2_Atom_Float*> (value)->body);
        if (value->type == urids.atomDouble)
            return formatNumber (reinterpret_cast<const LV2_Atom_Double*> (value)->body);
        if (value->type == urids.atomInt)
            return std::to_string (reinterpret_cast<const LV2_Atom_Int*> (value)->body);
        if (value->type == urids.atomLong)
            return std::to_string (reinterpret_cast<const LV2_Atom_Long*> (value)->body);
        if (value->type == urids.atomBool)
            return reinterpret_cast<const LV2_Atom_Bool*> (value)->body != 0 ? "true" : "false";
        // Reached for types such as strings or vectors; the change is still reported, but without
        // its content.
        return "(value of another type)";
    }

    // Streams the file through the plug-in: read a block, split it into port buffers, run,
    // interleave the outputs, write. Nothing is compensated for latency, so the output has as many
    // frames as the input.
    void run (SNDFILE& input, SNDFILE& output, const std::vector<PendingSet>& sets, SNDFILE* key, int keyChannels)
    {
        const auto numIn = audioInputs.size();
        const auto numOut = audioOutputs.size();
        // Without a key the channel count is 0; at least 1 keeps the modulo below from dividing by
        // zero.
        const auto numKey = static_cast<size_t> (std::max (keyChannels, 1));
        std::vector<float> interleavedIn (static_cast<size_t> (blockLength) * numIn);
        std::vector<float> interleavedKey (static_cast<size_t> (blockLength) * numKey);
        std::vector<float> interleavedOut (static_cast<size_t> (blockLength) * numOut);

        lilv_instance_activate (instance);
        // Set right after activating, so that the destructor deactivates the instance if the loop
        // throws.
        activated = true;

        int64_t position = 0;
        bool firstBlock = true;

        for (;;)
        {
            // Returns fewer frames than asked for at the end of the file: 1000 frames in blocks of
            // 512 come as 512, then 488, then 0, which ends the loop.
            const auto frames = sf_readf_float (&input, interleavedIn.data(), blockLength);

            if (frames < 0 || sf_error (&input) != SF_ERR_NO_ERROR)
                throw HostError ("error reading '" + options.inputPath + "': " + sf_strerror (&input));

            if (frames == 0)
                break;

            for (size_t c = 0; c < numIn; ++c)
                for (sf_count_t f = 0; f < frames; ++f)
                    audioBuffers[audioInputs[c]][static_cast<size_t> (f)] = interleavedIn[static_cast<size_t> (f) * numIn + c];

            if (key != nullptr)
            {
                // A key that ends early goes on as silence.
                const auto got = std::max<sf_count_t> (0, sf_readf_float (key, interleavedKey.data(), frames));
                // The modulo spreads the key's channels over the sidechain ports: a mono key gives
                // channel 0 to each, a stereo key gives ports 0, 1 and 2 the channels 0, 1 and 0.
                for (size_t c = 0; c < keyInputs.size(); ++c)
                    for (sf_count_t f = 0; f < frames; ++f)
                        audioBuffers[keyInputs[c]][static_cast<size_t> (f)]
                            = f < got ? interleavedKey[static_cast<size_t> (f) * numKey + c % numKey] : 0.0f;
            }

            // The sets go out with the first block. Later blocks get an empty list, which rewrites
            // the sequence; without that the plug-in would receive the same changes again at each
            // block.
            writeControlMessages (firstBlock ? sets : std::vector<PendingSet> {});
            prepareOutputAtoms();
            firstBlock = false;

            // Passes the real length, which for the last block may be shorter than the buffers;
            // what lies beyond it is left over from the block before.
            lilv_instance_run (instance, static_cast<uint32_t> (frames));

            if (options.verbose)
                reportPluginMessages (position);

            for (size_t c = 0; c < numOut; ++c)
                for (sf_count_t f = 0; f < frames; ++f)
                    interleavedOut[static_cast<size_t> (f) * numOut + c] = audioBuffers[audioOutputs[c]][static_cast<size_t> (f)];

            if (sf_writef_float (&output, interleavedOut.data(), frames) != frames)
                throw HostError ("error writing '" + options.outputPath + "': " + sf_strerror (&output));

            // Advanced after reporting, so that reportPluginMessages gets the start of the block
            // just run.
            position += frames;
        }

        lilv_instance_deactivate (instance);
        activated = false;

        if (options.verbose)
        {
            // Control outputs hold what the plug-in wrote last, so these are the values after the
            // final block.
            for (const auto& port : ports)
                if (port.role == PortRole::controlOut)
                    std::fprintf (stderr, "%s: output port %s = %s\n", programName, port.symbol.c_str(),
                                  formatNumber (port.controlValue).c_str());

            std::fprintf (stderr, "%s: processed %lld frames in blocks of %d\n", programName,
                          static_cast<long long> (position), blockLength);
        }
    }

    /** The file in memory, run through the plug-in options.benchmarkPasses times (after an
        untimed pass), the audio ports pointing into it block by block as a host's
        own buffers would; what is timed is the connecting and running alone. */
    void runBenchmark (SNDFILE& input, SNDFILE& output, const std::vector<PendingSet>& sets, sf_count_t totalFrames)
    {
        const auto numIn = audioInputs.size();
        const auto numOut = audioOutputs.size();
        const auto frames = static_cast<size_t> (totalFrames);
        // Sized for the wider side, because the same buffer holds the input first and the output
        // at the end. For mono in and stereo out that is two samples per frame.
        std::vector<float> interleaved (frames * std::max (numIn, numOut));

        // The whole file is expected in one read; a shorter result counts as an error, since the
        // passes rely on the frame count.
        if (sf_readf_float (&input, interleaved.data(), totalFrames) != totalFrames)
            throw HostError ("error reading '" + options.inputPath + "': " + sf_strerror (&input));

        std::vector<std::vector<float>> in (numIn, std::vector<float> (frames)), out (numOut, std::vector<float> (frames));

        for (size_t c = 0; c < numIn; ++c)
            for (size_t f = 0; f < frames; ++f)
                in[c][f] = interleaved[f * numIn + c];

        lilv_instance_activate (instance);
        activated = true;

        // Forged once, ahead of the passes; the atom ports keep the buffers connectPorts gave
        // them, and only the audio ports are moved.
        writeControlMessages (sets);
        bool controlsSent = false;

        const auto pass = [&]
        {
            for (size_t start = 0; start < frames; start += static_cast<size_t> (blockLength))
            {
                // The last block takes what is left: with 1000 frames and blocks of 512, the
                // second one starts at 512 and has 488 frames.
                const auto n = std::min (static_cast<size_t> (blockLength), frames - start);

                // LV2 allows connecting ports between runs, so the plug-in reads and writes the
                // file's memory directly and no copying enters the measurement.
                for (size_t c = 0; c < numIn; ++c)
                    lilv_instance_connect_port (instance, audioInputs[c], in[c].data() + start);
                for (size_t c = 0; c < numOut; ++c)
                    lilv_instance_connect_port (instance, audioOutputs[c], out[c].data() + start);

                prepareOutputAtoms();
                lilv_instance_run (instance, static_cast<uint32_t> (n));

                // True for the first block of the untimed pass alone, so sending the parameter
                // changes and clearing them stays out of the timed passes.
                if (! controlsSent)
                {
                    // The input sequences stay empty from here on.
                    writeControlMessages ({});
                    controlsSent = true;
                }
            }
        };

        // The untimed pass takes the parameter changes and first-use costs such as cold caches.
        // The instance is not reset between passes, so each one starts with the state the last
        // left behind.
        pass();

        // The thread's own CPU time: on a shared machine, time spent waiting for a core
        // is left out. Wall-clock time is printed as well.
        const auto cpuNow = []
        {
            timespec t {};
            clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
            return static_cast<double> (t.tv_sec) + 1.0e-9 * static_cast<double> (t.tv_nsec);
        };

        const auto cpuBegin = cpuNow();
        // steady_clock does not jump when the system time is adjusted.
        const auto wallBegin = std::chrono::steady_clock::now();

        for (int i = 0; i < options.benchmarkPasses; ++i)
            pass();

        // The CPU time is read first at the start and first at the end, so its span does not
        // include the printing below.
        const auto cpuSeconds = cpuNow() - cpuBegin;
        const auto wallSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallBegin).count();
        const auto processed = static_cast<double> (frames) * options.benchmarkPasses;
        // Seconds times 1e9, divided by all timed frames: 0.048 s for 10 passes over 48000 frames
        // is 48000000 / 480000 = 100 ns per frame.
        std::printf ("%.3f ns per frame (thread CPU time; wall clock %.3f ns; %zu frames x %d passes in blocks of %d)\n",
                     cpuSeconds * 1.0e9 / processed, wallSeconds * 1.0e9 / processed, frames,
                     options.benchmarkPasses, blockLength);

        // The audio ports still point into in and out, which end with this function, so they would
        // have to be connected again before another run.
        lilv_instance_deactivate (instance);
        activated = false;

        // Each pass overwrote out, so this is the last one. The input in interleaved is no longer
        // needed and is replaced.
        for (size_t c = 0; c < numOut; ++c)
            for (size_t f = 0; f < frames; ++f)
                interleaved[f * numOut + c] = out[c][f];

        if (sf_writef_float (&output, interleaved.data(), totalFrames) != totalFrames)
            throw HostError ("error writing '" + options.outputPath + "': " + sf_strerror (&output));
    }

    //==========================================================================
    const CommandLine& options;
    // The order of these members matters: urids is built from uridMap, and vocabulary from world.
    // Destruction goes the other way round, so the nodes are freed before the world they belong
    // to.
    UridMap uridMap;
    std::unique_ptr<LilvWorld, WorldDeleter> world;
    Vocabulary vocabulary;
    Urids urids;
    const LilvPlugin* plugin = nullptr;
    std::vector<ParameterInfo> parameters;
    std::vector<PresetInfo> presets;

    std::vector<Port> ports;
    // LV2 port indices in port order; the place in the list is the channel number in the file.
    std::vector<uint32_t> audioInputs, audioOutputs, keyInputs;
    // Indexed by port, like ports itself; entries of ports with another role stay empty.
    std::vector<std::vector<float>> audioBuffers;
    std::vector<std::vector<uint64_t>> atomBuffers;
    uint32_t atomCapacity = 1u << 16; // raised to any port's rsz:minimumSize
    int blockLength = 512;

    // Members because optionList holds their addresses for the plug-in to read.
    int32_t maxBlockOption = 0, minBlockOption = 0, sequenceSizeOption = 0;
    float sampleRateOption = 0;
    std::vector<LV2_Options_Option> optionList;
    std::vector<LV2_Feature> featureStorage;
    std::vector<const LV2_Feature*> features;

    // Owned by the host and freed in the destructor, after deactivating it where needed; null
    // until instantiate has succeeded.
    LilvInstance* instance = nullptr;
    bool activated = false;
};

} // namespace

int main (int argc, char** argv)
{
    try
    {
        // Declared before the host, which keeps a reference to it, and therefore destroyed after
        // it.
        const auto commandLine = parseCommandLine (argc, argv);

        // Answered before a Host is built, so help needs no plug-in and no scan for bundles.
        if (commandLine.help)
        {
            printUsage (stdout);
            return 0;
        }

        Host host (commandLine);

        // With several listing options given, the first in this order is answered and the rest are
        // ignored.
        if (commandLine.listParameters)
            return host.listParameters();

        if (commandLine.listPresets)
            return host.listPresets();

        if (commandLine.listPorts)
            return host.listPorts();

        return host.process();
    }
    catch (const UsageError& e)
    {
        // This handler has to come before the one for std::exception, from which UsageError
        // derives. Exit status 2 marks a bad command line, 1 a run that failed.
        std::fprintf (stderr, "%s: %s\n\n", programName, e.what());
        printUsage (stderr);
        return 2;
    }
    catch (const std::exception& e)
    {
        // Also takes exceptions from the standard library, such as running out of memory, so they
        // end in a message and not in an abort.
        std::fprintf (stderr, "%s: error: %s\n", programName, e.what());
        return 1;
    }
}
