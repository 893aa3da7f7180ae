#pragma once
// Programming that leaves alone the sectors which already hold what they would
// hold afterwards. Before anything is erased, every sector the file touches is
// checked on the target: the driver's checksum job first, then compare jobs to be
// sure. The sectors that differ are written to a program file of their own, which
// the Program operation then programs as usual.
#include "OperationEnv.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct SkipUnchangedPlan {
    std::vector<int> touched;    // sectors the file has data in (numbered from 1)
    std::vector<int> unchanged;  // of those, the ones that already match
    std::vector<int> changed;
    std::uint64_t changedBytes = 0;  // file bytes inside the changed sectors
    std::string error;           // why no plan could be made (input, not the target)
};

// Reads `file`, prepares the target with the CPU's code file, checks each touched
// sector and disconnects. With `erase`, a sector matches when it is erased
// wherever the file has no data; without, when the file's bytes are there.
// False when set-up or a check job failed, or the file could not be read
// (plan.error says which of the latter).
bool PlanSkipUnchanged(OperationEnv &env, const std::string &file, bool erase, SkipUnchangedPlan &plan,
                       const std::function<void(const std::string &label, int percent)> &progress = {});

// Writes the file's data of the given sectors as an S-record file (S3 records).
bool WriteSectorsOfFile(OperationEnv &env, const std::string &file, const std::vector<int> &sectors,
                        const std::string &outFile, std::string &error);
