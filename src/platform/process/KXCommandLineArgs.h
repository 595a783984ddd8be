#pragma once

#include <string>
#include <vector>

// Command lines that the system stores or passes as one text follow the Windows rules
// (CommandLineToArgvW): this is the one splitter and joiner for them.

// Splits a command line into its arguments; the first is the program, read by the
// program-name rule (a quoted name runs to the next quote, no escapes).
std::vector<std::wstring> KXSplitCommandLine(const std::wstring& commandLine);

// Splits the arguments only: no program name comes first.
std::vector<std::wstring> KXSplitArguments(const std::wstring& arguments);

// Quotes one argument so that the splitter gives it back unchanged.
std::wstring KXQuoteArgument(const std::wstring& argument);

// Quotes a program path (quoted when it holds a blank or a tab; it may not hold quotes).
std::wstring KXQuoteProgram(const std::wstring& program);

// Joins a program and its arguments into one command line.
std::wstring KXJoinCommandLine(const std::vector<std::wstring>& argv);

// Joins arguments without a program.
std::wstring KXJoinArguments(const std::vector<std::wstring>& arguments);
