#include "cli/run_outputs.h"

#include <memory>
#include <new>

#include "cli/arg_cursor.h"
#include "pipeline/memory_watch.h"
#include "pipeline/run_procedure.h"
#include "pipeline/task_pool.h"

bool writeOutputs(const OutputRequest& request, std::span<const NamedResult> pairs,
                  unsigned threads, const std::function<void(std::function<void()>)>& leave) {
  // A folder's small files are written on several threads at once: each
  // one's bytes are most of its time once the folder is flushed only once.
  std::unique_ptr<TaskPool> pool;
  if (threads > 1 && pairs.size() > 1) pool = std::make_unique<ThreadTasks>(threads);
  // The memory watch of the run holds while its outputs are written: a
  // run that grows here ends with its message, the file being written
  // removed.
  bool written = false;
  try {
    written = writeOutputs(
        request, pairs, pool.get(), [](const std::string& message) { cli::complain(message); },
        memwatch::checkMemory);
  } catch (const std::bad_alloc&) {
    cli::complain(kNotEnoughMemoryMessage);
  }
  // Its threads' exit is not waited for (a millisecond and more after a
  // panel's tables) where the process exits next.
  if (pool && leave) leave([kept = std::shared_ptr<TaskPool>(std::move(pool))] {});
  return written;
}
