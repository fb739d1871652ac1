#include "cli/run_outputs.h"

#include <memory>
#include <new>

#include "cli/arg_cursor.h"
#include "pipeline/memory_watch.h"
#include "pipeline/run_procedure.h"
#include "pipeline/task_pool.h"

bool writeOutputs(const OutputRequest& request, std::span<const NamedResult> pairs,
                  unsigned threads) {
  // A folder's small files are written on several threads at once: each
  // one's bytes are most of its time once the folder is flushed only once.
  std::unique_ptr<TaskPool> pool;
  if (threads > 1 && pairs.size() > 1) pool = std::make_unique<ThreadTasks>(threads);
  // The memory watch of the run holds while its outputs are written: a
  // run that grows here ends with its message, the file being written
  // removed.
  try {
    return writeOutputs(
        request, pairs, pool.get(), [](const std::string& message) { cli::complain(message); },
        memwatch::checkMemory);
  } catch (const std::bad_alloc&) {
    cli::complain(kNotEnoughMemoryMessage);
    return false;
  }
}
