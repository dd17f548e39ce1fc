// How a front end comes to read a card: it opens the device itself where it may; where it
// may not, the system's disk service (UDisks2) opens it read-only and hands it the
// descriptor; where that fails too, it says why and what to do, in plain words.
#pragma once

#include <string>

class CCardOpener {
public:
    struct Opened {
        int fd = -1;            // the card open for reading (closed on exec), where the disk
                                // service opened it; -1 where the path is to be opened
        int directFd = -1;      // the same for direct reads, where the service gave one
        std::string strProblem; // why the card can't be read, and what to do; "" if it can
    };

    /// Opens strCard (a device, or an image) for reading, through the disk service where
    /// this user may not open it; while a password is asked for, this thread's events are
    /// handled (a window goes on). In a program that has no Qt application, one is made
    /// for the call.
    static Opened Open(const std::string& strCard);
};
