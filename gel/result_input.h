// Opening a result file for the gel readers without waiting on it: a named
// pipe that nothing writes to would otherwise block the opening for ever
// (and with it the window, or the command line).
#pragma once

#include <istream>
#include <memory>
#include <string>

enum class ResultOpen {
  Opened,    // the stream reads the file
  Failed,    // it cannot be opened (also a folder)
  NoWriter,  // a named pipe that no program has open for writing
};

// Opens path for reading as bytes. A named pipe with a writer is read as the
// writer sends, waiting for its data; one without a writer is not waited
// for. Returns the stream when Opened, null otherwise.
std::unique_ptr<std::istream> openResultFile(const std::string& path, ResultOpen& status);
