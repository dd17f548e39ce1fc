// One deep rescue of a source in memory whose reads fail as rules say, kept whole for the
// test to look at: the file systems, the view, the run and its outcome.
#pragma once

#include "CDeepRescue.h"
#include "CFaultyFileSystem.h"
#include "CMemoryFileSystem.h"
#include "CScopedFileSystem.h"
#include "RecordingView.h"
#include "WavFixture.h"

struct DeepRun {
    static constexpr const char* kSource = "/in/src.wav";
    static constexpr const char* kDest = "/out/new.wav";

    /// Runs at once: source at kSource, the new file at kDest; with direct, the source
    /// opens for direct reads of that alignment; with bDevice, its other reads fail whole
    /// too, as a device's page cache fails them.
    DeepRun(const Bytes& source, const std::vector<CFaultyFileSystem::Rule>& faults,
            const char* bufferSize, unsigned retries, unsigned direct = 0, bool bDevice = false)
        : run(view, wav, bReadOk, Options(retries)) {
        memory.SetFile(kSource, source);
        faulty.SetDirectAlignment(direct);
        faulty.SetCachedReadsFailWhole(bDevice);
        for (const CFaultyFileSystem::Rule& rule : faults)
            faulty.AddRule(rule);
        view.bufferSizeText = bufferSize;
        CScopedFileSystem installed(faulty);
        outcome = run.Execute(kSource, kDest);
    }

    static DeepOptions Options(unsigned retries) {
        DeepOptions options;
        options.nRetries = retries;
        return options;
    }

    CMemoryFileSystem memory;
    CFaultyFileSystem faulty{&memory};
    RecordingView view;
    CWavFile wav;
    BOOL bReadOk = TRUE;
    CDeepRescue run;
    RepairOutcome outcome;
};
