// The system's disk service (UDisks2) as a test needs it: a stand-in on a system bus of the
// test's own (udisks2-mock.py, with python3-dbusmock), which this process and the programs
// it starts talk to for as long as this lives (DBUS_SYSTEM_BUS_ADDRESS).
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

class UDisksMock {
public:
    /// A block device the service knows, with its drive: device is the path it is known
    /// by, image the file whose descriptor it hands out (opened when the mock starts).
    struct Card {
        std::string name; // "sdx": its objects' names
        std::string device;
        std::string image;
        std::uint64_t nBytes = 0;
        std::string model;
        std::string bus = "usb";
        std::vector<std::string> partitions;
    };
    struct Options {
        std::vector<Card> cards;
        std::string refuse;      // an error name OpenDevice answers with, as polkit's refusal
        bool bService = true;    // false: a bus without the service
        double delaySeconds = 0; // how long OpenDevice takes to answer, as a password does
    };

    explicit UDisksMock(const Options& options);
    ~UDisksMock();
    UDisksMock(const UDisksMock&) = delete;
    UDisksMock& operator=(const UDisksMock&) = delete;

    /// Why the mock can't run here ("" where it runs).
    const std::string& SkipReason() const { return m_strSkip; }
    /// Takes the card out (its objects go, with InterfacesRemoved) or puts it back in.
    bool Unplug(const std::string& name) { return Tell("Unplug " + name); }
    bool Plug(const std::string& name) { return Tell("Plug " + name); }
    /// How many times OpenDevice was called, or -1 where the mock did not say.
    int OpenCount();
    /// The "flags" each call of OpenDevice gave, in order: "0,16384".
    std::string OpenFlags();

    /// Whether this process may open any file whatever its mode (root's DAC override),
    /// which an unreadable device can't stand for.
    static bool OverridesFileModes();
    /// For a test that runs as root: drops the override of file modes from this process
    /// and from what it starts, so that a file of mode 000 stands for a device this user
    /// may not open. Cannot be undone.
    static bool DropFileModeOverride();

private:
    void Stop();
    bool Tell(const std::string& line, std::string* pAnswer = nullptr);
    std::string ReadLine();

    pid_t m_pid = -1;
    int m_nIn = -1;
    int m_nOut = -1;
    std::string m_strSkip;
    std::string m_strPrevious;
    bool m_bHadPrevious = false;
};
