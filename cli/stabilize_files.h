// The files around a stabiliser run of the command-line tool: the checks
// before anything runs and the move of a complete result into place (the
// temporary folder and the partial files are run_files.h's).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "workflow/stab_names.h"

namespace steadify::cli {

// The folder a file name lies in ("." for a bare name).
std::string FolderOf(const std::string& path);

// Why `path` cannot be a video to work on (missing, a folder, not a regular
// file, empty, unreadable), or an empty string.
std::string InputProblem(const std::string& path);

// Why `output` cannot be written (its name is longer than its folder takes;
// it is a folder; it exists and overwrite is off; it is one of `inputs`,
// also through a link, which overwrite does not change; another video of
// the batch writes it already (`taken`); its folder is missing or not
// writable), or an empty string.
std::string OutputProblem(const std::string& output, bool overwrite, const std::vector<std::string>& inputs,
                          const std::vector<std::string>& taken);

// Why the transforms file "process" reads is not there, or an empty string.
std::string TransformsProblem(const std::string& transforms);

// The motion file "analyse" writes beside a video for the planned path:
// its name without the extension + ".motion".
std::string MotionFileName(const TStabFileNames& names);
// Why the motion file "process" reads is not there, or an empty string;
// when vid.stab's transforms file `transforms` is there instead, says how
// to use it.
std::string MotionFileProblem(const std::string& motion, const std::string& transforms);

// Why the name of the result `output` picks no container the result can be
// written in (no extension, one no muxer knows, an audio-only container, a
// picture format), or an empty string. The libraries must be loaded.
std::string ResultContainerProblem(const std::string& output);

// Why the plot cannot be written to `plot`: OutputProblem's reasons but
// another video's result (a result is never named like a plot).
std::string PlotProblem(const std::string& plot, bool overwrite, const std::vector<std::string>& inputs);

// `text`, a message of the engine about a video's passes, in the names the
// user knows: the input's and the result's (for the partial file's) as
// they were given, without the URL scheme the passes hand the engine.
std::string InUsersNames(std::string text, const std::string& input, const std::string& partial,
                         const std::string& output);

// Moves a complete partial file to its final name: without overwrite it
// refuses a file that appeared there meanwhile. The partial file is deleted
// on failure. Returns why it failed, or an empty string.
std::string MovePartialIntoPlace(const std::string& partial, const std::string& output, bool overwrite);

// vid.stab spreads its motion search over an OpenMP team of
// max(1, floor(0.8 x nthreads)) threads, nthreads being OpenMP's limit for
// the thread that builds the filter graph (measured on this libvidstab: 2 ->
// 1, 3 -> 2, 5 -> 4, 8 -> 6). A conversion thread gets OpenMP's process-wide
// default, which OpenMP reads from OMP_NUM_THREADS once, when it is loaded,
// and it is loaded at program start (a dependency of Qt's core library). So
// to give `concurrent` analyses an equal share of the cores each (all of
// them to a single one), this sets OMP_NUM_THREADS to the limit that yields
// that share, and OMP_WAIT_POLICY=passive (threads that wait sleep instead
// of spinning on a shared machine), and runs the program again with them.
// Does nothing (returns) when the user set OMP_NUM_THREADS, or when the
// program cannot be run again.
void GiveAnalysisTheCores(std::size_t concurrent);

}  // namespace steadify::cli
