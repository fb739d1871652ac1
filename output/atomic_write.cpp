#include "output/atomic_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "output/temporary_files.h"
#include "output/write_plan.h"

std::string WriteFailure::text() const {
  return err ? reason + " (" + std::strerror(err) + ")" : reason;
}

using namespace atomicwrite;

bool checkOutputPath(const std::string& path, WriteFailure& failure,
                     std::optional<std::uint64_t> size) {
  Plan plan;
  return planWrite(path, size, plan, failure);
}

bool writeFileAtomically(const std::string& path, const OutputProducer& produce,
                         WriteFailure& failure, std::optional<std::uint64_t> size) {
  Plan plan;
  if (!planWrite(path, size, plan, failure)) return false;
  if (plan.kind != Plan::Replace) return writePlannedInPlace(plan, produce, failure);
  const Target& target = plan.target;

  RegisteredTemporary tmp(temporaryPattern(target.path));
  const int fd = tmp.create();
  if (fd < 0) return createFailure(failure, target.path, errno);
  takeOverAttributes(fd, target);

  int err = produceInto(fd, produce, tmp.path().c_str());
  if (err == 0 && ::fsync(fd) != 0 && errno != EINVAL) err = errno;
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err) {
    ::unlink(tmp.path().c_str());
    return fail(failure, false, "writing failed", err);
  }
  if (::rename(tmp.path().c_str(), target.path.c_str()) != 0) {
    err = errno;
    ::unlink(tmp.path().c_str());
    return fail(failure, false, "the file cannot be replaced", err);
  }
  return true;
}
