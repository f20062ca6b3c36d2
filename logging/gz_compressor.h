#ifndef LOGGING_GZ_COMPRESSOR_H
#define LOGGING_GZ_COMPRESSOR_H

// The process's background compressor: replaces rotated plain log files by their gzip form, one job
// after another on a thread that lives while jobs are queued.
//
// The series' renames and removals go through MoveFile and RemoveFile, which keep every job on its
// file: a rotation that moves a file being compressed moves the job with it, and one that removes or
// replaces the file drops the job. So the compressor never replaces a file it did not read.

#include <string>

namespace Logging {

class GzCompressor {
 public:
  // One job: the plain file, and the temporary file its compressed copy is made in (same folder).
  struct Task {
    std::string source;
    std::string temporary;
  };

  static void Schedule(const std::string& source, const std::string& temporary);
  static unsigned int CompressorThread(void*);

  // rename(from, to), keeping the jobs on their files; 0 or the errno of the failure.
  static int MoveFile(const std::string& from, const std::string& to);
  // unlink(path), dropping a job on it; 0 or the errno of the failure.
  static int RemoveFile(const std::string& path);
  // Waits until no job is queued or running and the compressor thread has ended.
  static void Drain();
  // Finishes what an earlier process left of a job on the rotated file `path` (which ends in ".gz"):
  // removes its temporary copy unless a job of this process makes it, and schedules the file when it
  // is not yet in gzip form. The caller holds the series' lock. False when neither file exists.
  static bool Resume(const std::string& path);

 private:
  // Schedule with the state's lock held.
  static void ScheduleLocked(const std::string& source, const std::string& temporary);
  // Compresses the open source into the temporary file and replaces the source by it; the source
  // stays when anything fails or the job was dropped meanwhile.
  static void Compress(int source, const std::string& temporary);
};

}  // namespace Logging

#endif
