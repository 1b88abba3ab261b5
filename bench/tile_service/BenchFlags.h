/*
 * Binds flag names to the caller's variables by pointer, then walks the command line in pairs and
 * writes the values straight into them. Add must come before Parse, and the variables must outlive
 * it; one whose flag is absent keeps its default. Bad input ends the process in Fail.
 */
#pragma once

#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

// "--name value" flags bound to variables; an unknown flag, a missing value or
// a number that does not parse prints the usage and ends the program.
class TBenchFlags {
public:
    TBenchFlags(std::string program, std::string usage)
        : Program(std::move(program)), UsageText(std::move(usage)) {}

    void Add(const std::string& name, int& value) { Integers[name] = &value; }
    void Add(const std::string& name, std::string& value) { Texts[name] = &value; }

    void Parse(int argc, char** argv, int first) const {
        // With first = 1 and argc = 4, the pair at 1 and 2 is stored before the lone flag at 3
        // fails.
        for (int i = first; i < argc; i += 2) {
            const std::string flag = argv[i];
            if (i + 1 >= argc) {
                Fail(flag + " needs a value");
            }
            const std::string value = argv[i + 1];
            if (const auto it = Integers.find(flag); it != Integers.end()) {
                *it->second = ToInt(flag, value);
            } else if (const auto text = Texts.find(flag); text != Texts.end()) {
                *text->second = value;
            } else {
                Fail("unknown flag " + flag);
            }
        }
    }

    [[noreturn]] void Fail(const std::string& problem) const {
        std::cerr << Program << ": " << problem << "\n" << UsageText;
        std::exit(2);
    }

private:
    int ToInt(const std::string& flag, const std::string& text) const {
        try {
            size_t used = 0;
            const int value = std::stoi(text, &used);
            // stoi accepts "12x" as 12 with used = 2, so comparing with the size of 3 rejects it;
            // empty or out-of-range text throws and reaches the same Fail.
            if (used == text.size()) {
                return value;
            }
        } catch (const std::exception&) {
        }
        Fail(flag + " needs an integer, not '" + text + "'");
    }

    std::string Program;
    std::string UsageText;
    std::map<std::string, int*> Integers;
    std::map<std::string, std::string*> Texts;
};
