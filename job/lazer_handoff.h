// Handing packages to osu!lazer: they are written to a staging folder in the tool's state folder,
// collected into batches and handed on by starting the game with their paths (a running game
// takes them over its own IPC), and deleted once a later scan of the game's store shows their
// sets. Never writes into lazer's data folder and never waits on the game.
// Threads: LazerBatcher any (its own small lock, never held while starting the game); the
// functions any, for a staging folder no other thread is changing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process_launch.h"

// The staging folder inside the state folder (platform/app_paths.h appStateFolder).
extern const char lazerStagingFolderName[]; // "lazer-staging"
std::string lazerStagingFolder(const std::string& stateFolder);

// A batch is handed on when it holds this many packages, or this long after its first arrived.
constexpr size_t lazerBatchPackages = 20;
constexpr int64_t lazerBatchMilliseconds = 30000;

// Starts a program with arguments without waiting (startProgram in the program, a recorder in tests).
using ProgramStarter = std::function<LaunchResult(const std::vector<std::string>& argv)>;
// Milliseconds on a clock that never goes back (steady_clock in the program).
using MillisecondClock = std::function<int64_t()>;
MillisecondClock steadyMilliseconds();

struct LazerHandoffCounts {
    size_t batches = 0; // times the game was started with packages
    size_t packagesHandedOn = 0;
    size_t failedBatches = 0; // times the game could not be started; those packages stay staged
    size_t packagesNotHandedOn = 0;
};

class LazerBatcher {
  public:
    // `command` is the game's program and its leading arguments (game/lazer_install.h); the
    // package paths follow them.
    LazerBatcher(std::vector<std::string> command, ProgramStarter start, MillisecondClock clock);

    // A finished package (its path in the staging folder). Hands the batch on when it is full or
    // its first package has waited 30 s.
    void add(const std::string& packagePath);
    // Hands the batch on when its first package has waited 30 s. The job calls it every so often,
    // so that a batch does not wait for a package that never comes.
    void poll();
    // Hands on whatever is collected (the job's end).
    void flush();

    LazerHandoffCounts counts() const;

  private:
    // Takes the batch when `due`; under the lock.
    std::vector<std::string> takeBatchLocked(bool due);
    void handOn(std::vector<std::string> batch);

    const std::vector<std::string> command_;
    const ProgramStarter start_;
    const MillisecondClock clock_;
    mutable std::mutex lock_;
    std::vector<std::string> batch_;
    int64_t firstAt_ = 0;
    LazerHandoffCounts counts_;
};

struct StagedPackages {
    int deleted = 0; // imported: their set is in the game's store
    int waiting = 0; // still waiting for the game
};

// Deletes the staged packages ("<set id>[ name].osz") whose set is among `heldSetIds` (sorted, as
// game/lazer_index.h's scan gives them) and counts those left. Other files are left alone.
StagedPackages removeImportedPackages(const std::string& stagingFolder,
                                      const std::vector<int32_t>& heldSetIds);

// The staged packages in the folder now.
int stagedPackagesWaiting(const std::string& stagingFolder);

// The end-of-job words for `waiting` packages: "<n> 个谱面包仍在等待 lazer 导入"; empty for none.
std::string lazerWaitingText(int waiting);
