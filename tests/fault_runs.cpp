/*
 * Runs a tool with the interposer preloaded, handing it the plan through environment variables,
 * then reads back the log it appended to: the count, whether the fault fired, and the backtrace.
 */
#include "fault_runs.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

std::string FaultInterposerMissing() {
    if (std::string(QUARRIN_FAULT_INTERPOSER).empty())
        return "the fault interposer needs Linux's C library and a build without sanitizers";
    return "";
}

FaultRun RunUnderFault(const std::vector<std::string>& argv, const std::string& workingDir, const FaultPlan& plan,
                       const std::function<void()>& inChild) {
    const TempDir logDir;
    const std::string logPath = logDir / "fault.log";
    FaultRun result;
    result.run = RunProcess(argv, workingDir, [&] {
        // Goes first, so that the plan's variables overwrite any of the same name it sets.
        if (inChild) inChild();
        setenv("LD_PRELOAD", QUARRIN_FAULT_INTERPOSER, 1);
        setenv("QUARRIN_FAULT_CALL", plan.call.c_str(), 1);
        setenv("QUARRIN_FAULT_AT", std::to_string(plan.at).c_str(), 1);
        setenv("QUARRIN_FAULT_MODE", plan.mode.c_str(), 1);
        // Left unset for 0, since the interposer would take "0" as the errno itself and not fall
        // back to the family's default.
        if (plan.error != 0) setenv("QUARRIN_FAULT_ERRNO", std::to_string(plan.error).c_str(), 1);
        setenv("QUARRIN_FAULT_FILE", plan.file.c_str(), 1);
        setenv("QUARRIN_FAULT_LOG", logPath.c_str(), 1);
    });
    std::ifstream log(logPath);
    std::string line;
    std::ostringstream site;
    bool sawCount = false;
    while (std::getline(log, line)) {
        // "calls 12" gives 12; with several such lines the last one stands.
        if (line.rfind("calls ", 0) == 0) {
            result.calls = std::stoul(line.substr(6));
            sawCount = true;
        } else {
            if (line.rfind("fired ", 0) == 0) result.fired = true;
            site << line << '\n';
        }
    }
    // Stays empty when nothing fired, as the count lines are kept out of it.
    result.site = site.str();
    // The interposer logs its count at every normal exit: a run without one
    // ran without it, and would test nothing.
    if (!sawCount && result.run.exitStatus < 128)
        throw std::runtime_error("the fault interposer did not load into " + argv[0]);
    return result;
}
