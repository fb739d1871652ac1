#include "output/run_outputs.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <filesystem>
#include <string_view>
#include <utility>
#include <system_error>

#include "engine/control.h"
#include "output/file_set.h"
#include "output/write_plan.h"
#include "pipeline/task_pool.h"

namespace {

std::string folderFile(const OutputRequest& request, const OutputFormat& f,
                       std::string_view pair) {
  return (std::filesystem::path(request.outputDir) / (std::string(pair) + f.folderSuffix))
      .string();
}

// A spill read back short while an output's size was counted or its bytes
// made (writeRunOutput words it so for the writing alone).
std::string spillFailure(const char* file, const std::string& path, const SpillReadError& e) {
  return "Cannot write " + std::string(file) + " \"" + path + "\": " + e.what();
}

bool inFolder(const OutputFormat& f) { return f.scope == OutputScope::EachPair && f.folderSuffix; }

std::string folderProblem(const std::string& folder, const std::string& reason) {
  return "Cannot make the folder \"" + folder + "\" for the result files: " + reason + ".";
}

// "Cannot write result file "od/a.txt": ..." and what became of the others.
std::string setFailureMessage(const OutputRequest& request, const std::vector<FileToWrite>& files,
                              const std::vector<const OutputFormat*>& formats,
                              const FileSetFailure& failure) {
  const OutputFormat& f = *formats[failure.file];
  std::string message = "Cannot write " + std::string(f.names.file) + " \"" +
                        files[failure.file].path + "\": " + failure.failure.text() + ".";
  if (!failure.renamesCut) {
    message += " No file in \"" + request.outputDir + "\" was replaced.";
    return message;
  }
  message += " The renaming was cut short: " + std::to_string(failure.renamed.size()) + " of " +
             std::to_string(files.size()) + " files in \"" + request.outputDir +
             "\" are new, the others as they were. New:";
  for (std::size_t i : failure.renamed)
    message += " " + std::filesystem::path(files[i].path).filename().string();
  return message + ".";
}

// A formatter's event points that call the check.
class CheckPoints : public RunControl {
 public:
  explicit CheckPoints(const std::function<void()>& check)
      : RunControl(nullptr, kWriteCheckPoints), check_(check) {}
  RunControl* control() { return check_ ? this : nullptr; }

 protected:
  void processPendingEvent() override { check_(); }

 private:
  const std::function<void()>& check_;
};

// ---- a file of every pair, formatted on several threads ----------------------

// A block of pairs formatted on one thread holds at most this many bytes; a
// pair of more is formatted straight into the file, on the writing thread.
constexpr std::uint64_t kBlockBytes = 512u << 10;
// Blocks formatted at once: with kBlockBytes, at most 16 MB held.
constexpr std::size_t kBlocksAtOnce = 32;

// Runs task(i) for i below count on the pool, every exception (the memory
// watch's, a spill file's read error) thrown again on the calling thread.
void onPool(TaskPool& pool, std::size_t count, const std::function<void(std::size_t)>& task) {
  std::atomic<std::size_t> next{0};
  std::exception_ptr thrown;
  std::atomic<bool> threw{false};
  pool.runTasks(std::min<std::size_t>(count, 64), [&](std::size_t) {
    for (std::size_t i; !threw.load() && (i = next.fetch_add(1)) < count;) {
      try {
        task(i);
      } catch (...) {
        if (!threw.exchange(true)) thrown = std::current_exception();
      }
    }
  });
  if (thrown) std::rethrow_exception(thrown);
}

// About the bytes of a file of the pairs' products, rather more than less:
// each listed product's own bytes and a line of its fields.
std::uint64_t aboutBytes(std::span<const NamedResult> pairs) {
  std::uint64_t bytes = 0;
  for (const NamedResult& pair : pairs)
    for (const Product& p : listedProducts(pair.result))
      bytes += static_cast<std::uint64_t>(std::max<std::int64_t>(0, p.length)) + 512;
  return bytes;
}

// A file of every pair in a format that joins by pair (see OutputFormat):
// its bytes, each pair's counted on the pool, and its producer, which
// formats blocks of whole pairs on the pool and writes them in order. The
// same bytes as the format of all the pairs at once. Its two passes on one
// thread were 240 ms of a 10,000-pair run's 5 s on 15 threads.
struct JoinedFile {
  std::uint64_t size = 0;
  OutputProducer produce;
};

JoinedFile joinedFile(const OutputFormat& f, std::span<const NamedResult> pairs, TaskPool& pool,
                      const std::function<void()>& check) {
  const OutputFormatter format = f.format;
  const std::uint64_t head = outputSize({}, format);
  auto pairBytes = std::make_shared<std::vector<std::uint64_t>>(pairs.size());
  onPool(pool, pairs.size(), [&](std::size_t i) {
    (*pairBytes)[i] = outputSize(pairs.subspan(i, 1), format) - head;
  });
  JoinedFile file;
  file.size = head;
  for (std::uint64_t b : *pairBytes) file.size += b;
  // Small files are cut finer, so that every thread has a block.
  const std::uint64_t target = std::clamp<std::uint64_t>(file.size / (2 * kBlocksAtOnce), 1, kBlockBytes);
  file.produce = [format, pairs, &pool, &check, pairBytes, target](OutputSink& out) {
    std::string headBytes;
    {
      OutputSink into(&headBytes);
      format({}, into, nullptr);
    }
    out.put(headBytes);
    const std::vector<std::uint64_t>& bytes = *pairBytes;
    // Formats pairs [a, b) as the file would hold them, less the head.
    auto block = [&](std::size_t a, std::size_t b, OutputSink& sink) {
      CheckPoints points(check);
      format(pairs.subspan(a, b - a), sink, points.control());
    };
    std::vector<std::pair<std::size_t, std::size_t>> wave;
    std::vector<std::string> texts;
    auto writeWave = [&] {
      texts.assign(wave.size(), std::string());
      onPool(pool, wave.size(), [&](std::size_t k) {
        OutputSink into(&texts[k]);
        into.setTerminal(out.terminal());
        block(wave[k].first, wave[k].second, into);
      });
      for (std::string& t : texts) {
        out.put(std::string_view(t).substr(headBytes.size()));
        std::string().swap(t);
      }
      wave.clear();
    };
    for (std::size_t a = 0; a < pairs.size();) {
      if (bytes[a] > kBlockBytes) {
        // A large pair: straight into the file, after the blocks before it.
        writeWave();
        out.dropNext(headBytes.size());
        block(a, a + 1, out);
        a += 1;
        continue;
      }
      std::size_t b = a;
      std::uint64_t held = 0;
      while (b < pairs.size() && bytes[b] <= kBlockBytes && (b == a || held + bytes[b] <= target))
        held += bytes[b++];
      wave.emplace_back(a, b);
      if (wave.size() == kBlocksAtOnce) writeWave();
      a = b;
    }
    writeWave();
  };
  return file;
}

}  // namespace

bool OutputRequest::any(OutputScope scope) const {
  for (const OutputFormat& f : outputFormats())
    if (f.scope == scope && !path(f).empty()) return true;
  return false;
}

std::vector<RunFile> outputFiles(const OutputRequest& request,
                                 std::span<const std::string> pairNames) {
  std::vector<RunFile> files;
  for (const OutputFormat& f : outputFormats())
    if (!request.path(f).empty()) files.push_back({f.names.file, request.path(f)});
  if (!request.outputDir.empty())
    for (const OutputFormat& f : outputFormats())
      if (inFolder(f))
        for (const std::string& name : pairNames)
          files.push_back({f.names.file, folderFile(request, f, name)});
  return files;
}

std::vector<std::string> outputFolders(const OutputRequest& request) {
  std::vector<std::string> folders;
  auto add = [&](std::string folder) {
    if (folder.empty()) folder = ".";
    if (std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(std::move(folder));
  };
  for (const std::string& path : request.paths) {
    if (path.empty() || path == kStandardOutputPath) continue;
    // A device or a stream (/dev/stdout) is written in place: its folder is
    // no place for a file.
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) continue;
    add(std::filesystem::path(path).parent_path().string());
  }
  if (!request.outputDir.empty()) add(request.outputDir);
  return folders;
}

bool checkOutputClashes(const OutputRequest& request, std::span<const std::string> pairNames,
                        std::span<const RunFile> inputs, std::string& error) {
  return checkNoClash(inputs, outputFiles(request, pairNames), error);
}

bool checkOutputs(const OutputRequest& request, std::span<const std::string> pairNames,
                  std::string& error) {
  for (const OutputFormat& f : outputFormats())
    if (!request.path(f).empty() && !checkRunOutput(request.path(f), f.names, error)) return false;
  if (!request.outputDir.empty()) {
    std::error_code ec;
    const std::filesystem::path dir(request.outputDir);
    if (std::filesystem::exists(dir, ec) && !std::filesystem::is_directory(dir, ec)) {
      error = folderProblem(request.outputDir, "a file of that name is in its place");
      return false;
    }
    if (std::filesystem::is_directory(dir, ec)) {
      // The folder itself is looked at once for all its files.
      atomicwrite::PlanMemo memo;
      for (const OutputFormat& f : outputFormats())
        if (inFolder(f))
          for (const std::string& name : pairNames)
            if (!checkRunOutput(folderFile(request, f, name), f.names, error, &memo)) return false;
    }
  }
  return true;
}

bool writeOutputs(const OutputRequest& request, std::span<const NamedResult> pairs, TaskPool* pool,
                  const std::function<void(const std::string&)>& report,
                  const std::function<void()>& check) {
  bool all = true;
  std::string error;
  auto failed = [&](const std::string& message) {
    report(message);
    all = false;
  };
  // The pairs' files, each of its own pair; a folder is written at once.
  std::vector<FileToWrite> files;
  std::vector<const OutputFormat*> formats;
  auto onePair = [](const NamedResult& pair) { return std::span<const NamedResult>(&pair, 1); };
  for (const OutputFormat& f : outputFormats()) {
    if (f.scope != OutputScope::EachPair || request.path(f).empty() || pairs.empty()) continue;
    CheckPoints points(check);
    try {
      if (!writeRunOutput(request.path(f), onePair(pairs.front()), f.format, points.control(),
                          f.names, error, outputSize(onePair(pairs.front()), f.format)))
        failed(error);
    } catch (const SpillReadError& e) {
      failed(spillFailure(f.names.file, request.path(f), e));
    }
  }
  if (!request.outputDir.empty()) {
    std::error_code ec;
    const std::filesystem::path dir(request.outputDir);
    if (!std::filesystem::is_directory(dir, ec) && !std::filesystem::create_directories(dir, ec) &&
        ec) {
      failed(folderProblem(request.outputDir, ec.message()));
    } else try {
      for (const OutputFormat& f : outputFormats()) {
        if (!inFolder(f)) continue;
        for (const NamedResult& pair : pairs) {
          const OutputFormatter format = f.format;
          const NamedResult* one = &pair;
          files.push_back({folderFile(request, f, pair.pair),
                           [format, one, &check](OutputSink& out) {
                             // Each file its own points: they may be
                             // written on several threads at once.
                             CheckPoints points(check);
                             format(std::span<const NamedResult>(one, 1), out, points.control());
                           },
                           outputSize(onePair(pair), f.format)});
          formats.push_back(&f);
        }
      }
      FileSetFailure failure;
      if (!writeFilesAtomically(files, pool, failure))
        failed(setFailureMessage(request, files, formats, failure));
    } catch (const SpillReadError& e) {
      // Thrown before any file is renamed in, its temporary files removed.
      failed("Cannot write the result files in \"" + request.outputDir + "\": " + e.what() +
             " No file in \"" + request.outputDir + "\" was replaced.");
    }
  }
  // Looked at once, for the first file of every pair.
  int many = -1;
  auto manyBytes = [&] {
    if (many < 0) many = aboutBytes(pairs) > request.oneThreadBytes;
    return many == 1;
  };
  for (const OutputFormat& f : outputFormats()) {
    if (f.scope != OutputScope::AllPairs || request.path(f).empty()) continue;
    if (pool && f.joinsByPair && pairs.size() > 1 && manyBytes()) {
      const JoinedFile file = joinedFile(f, pairs, *pool, check);
      if (!writeRunOutput(request.path(f), file.produce, f.names, error, file.size)) failed(error);
      continue;
    }
    CheckPoints points(check);
    try {
      if (!writeRunOutput(request.path(f), pairs, f.format, points.control(), f.names, error,
                          outputSize(pairs, f.format)))
        failed(error);
    } catch (const SpillReadError& e) {
      failed(spillFailure(f.names.file, request.path(f), e));
    }
  }
  return all;
}

OutputRequest tablesBeside(const std::string& resultPath) {
  // The file name's end of each table; a format not listed is not written
  // beside a result file.
  static const std::pair<std::string_view, const char*> kEnds[] = {
      {"tsv", ".tsv"}, {"bed", ".bed"}, {"fasta", ".fa"}};
  OutputRequest request;
  request.path(resultFileFormat()) = resultPath;
  for (const OutputFormat& f : outputFormats())
    for (const auto& [name, end] : kEnds)
      if (f.scope == OutputScope::AllPairs && name == f.name)
        request.path(f) = std::filesystem::path(resultPath).replace_extension(end).string();
  return request;
}

bool writeOutputSet(const OutputRequest& request, std::span<const NamedResult> resultFile,
                    std::span<const NamedResult> tables, RunControl* control,
                    std::string& error, const std::function<void()>& check) {
  CheckPoints points(check);  // the files are written one after another
  std::vector<FileToWrite> files;
  std::vector<const OutputFormat*> formats;
  FileSetFailure failure;
  try {
    for (const OutputFormat& f : outputFormats()) {
      const std::string& path = request.path(f);
      if (path.empty()) continue;
      const bool result = &f == &resultFileFormat();
      const std::span<const NamedResult> pairs = result ? resultFile : tables;
      const OutputFormatter format = f.format;
      files.push_back({path,
                       [format, pairs, control = result ? control : points.control()](OutputSink& out) {
                         format(pairs, out, control);
                       },
                       outputSize(pairs, format)});
      formats.push_back(&f);
    }
    if (writeFilesAtomically(files, nullptr, failure)) return true;
  } catch (const SpillReadError& e) {
    // Thrown before any file is renamed in, its temporary files removed.
    error = std::string("Cannot write the run's files: ") + e.what() + " No file was replaced.";
    return false;
  }
  error = "Cannot write " + std::string(formats[failure.file]->names.file) + " \"" +
          files[failure.file].path + "\": " + failure.failure.text() + ".";
  if (failure.renamesCut) {
    error += " The renaming was cut short; new:";
    for (std::size_t i : failure.renamed) error += " \"" + files[i].path + "\"";
    error += ".";
  }
  return false;
}
