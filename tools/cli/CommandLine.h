#pragma once

// The command-line parser of the tools and the test hosts: CLI11, set up the same way for each
// ("--name value" and "--name=value", "--" ends the options, a value may start with '-'), with
// the mistakes it finds put in the tools' own words, and strict number parsing for the values.
// Plain C++ and CLI11 only, so a host without the framework uses it too; the caller checks that
// the arguments are UTF-8 where it needs that.

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace vexalt::cli
{

/** A new parser. The tools print their own help, so CLI11's help flag is off; an unknown option
    is left over and reported by parse(), in the same words in every tool. */
inline void setUp (CLI::App& app)
{
    app.set_help_flag();
    app.allow_extras();
}

/** An option with one value, which may be given again: every value, in command-line order.
    The tools check each one (a bad value is refused even when a later one would do) and let
    the last one count, or take them all. */
inline CLI::Option* addValues (CLI::App& app, const std::string& names, std::vector<std::string>& target)
{
    return app.add_option (names, target)->allow_extra_args (false);
}

/** A switch. It takes no value: parse() refuses "--float=1" rather than read it as yes. */
inline CLI::Option* addSwitch (CLI::App& app, const std::string& names, bool& target)
{
    return app.add_flag (names, target);
}

/** Parses the arguments after the program name. Returns the first mistake as one line, or
    nothing when they parse. */
inline std::optional<std::string> parse (CLI::App& app, std::vector<std::string> args)
{
    // Two readings of "--name=value" that are CLI11's own: "--state=" would take the next
    // argument as its value, and a switch would take "--float=true" as a plain "--float".
    for (const auto& arg : args)
    {
        if (arg == "--")
            break;

        const auto equals = arg.find ('=');

        if (arg.compare (0, 2, "--") != 0 || equals == std::string::npos)
            continue;

        const auto name = arg.substr (0, equals);

        if (equals + 1 == arg.size())
            return "option " + name + " has an empty value";

        if (const auto* option = app.get_option_no_throw (name); option != nullptr && option->get_expected_max() == 0)
            return "option " + name + " takes no value";
    }

    // What follows "--" is never an option.
    const std::vector<std::string> operands (std::find (args.begin(), args.end(), "--"), args.end());

    std::reverse (args.begin(), args.end()); // CLI11 takes them from the back

    try
    {
        app.parse (args);
    }
    catch (const CLI::ArgumentMismatch& e)
    {
        // CLI11 says "--block: 1 required TEXT missing".
        const std::string message = e.what();
        const auto colon = message.find (": ");

        if (colon != std::string::npos && message.size() > 8 && message.compare (message.size() - 8, 8, " missing") == 0)
            return "option " + message.substr (0, colon) + " needs a value";

        return message;
    }
    catch (const CLI::Error& e)
    {
        return std::string (e.what());
    }

    for (const auto& extra : app.remaining())
        if (extra != "--") // CLI11 leaves the marker itself over
            return "unknown option '" + extra + "'";

    // CLI11 also takes a word that looks like a negative number ("-2") or starts with three
    // dashes for an operand; before "--" it is an unknown option like any other word with a dash.
    for (const auto* option : app.get_options())
        if (! option->nonpositional())
            for (const auto& operand : option->results())
                if (operand.size() > 1 && operand[0] == '-'
                    && std::find (operands.begin(), operands.end(), operand) == operands.end())
                    return "unknown option '" + operand + "'";

    return std::nullopt;
}

/** A whole decimal number, surrounding blanks allowed; nothing else may follow it. */
inline std::optional<long long> parseInteger (const std::string& text)
{
    const auto* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    const auto value = std::strtoll (start, &end, 10);

    while (end != start && *end != '\0' && std::isspace ((unsigned char) *end))
        ++end;

    if (end == start || *end != '\0' || errno == ERANGE)
        return std::nullopt;

    return value;
}

/** A finite decimal number, surrounding blanks allowed; nothing else may follow it. */
inline std::optional<double> parseNumber (const std::string& text)
{
    const auto* start = text.c_str();
    char* end = nullptr;
    const auto value = std::strtod (start, &end);

    while (end != start && *end != '\0' && std::isspace ((unsigned char) *end))
        ++end;

    if (end == start || *end != '\0' || ! std::isfinite (value))
        return std::nullopt;

    return value;
}

} // namespace vexalt::cli
