/*
 * Plays queued reports back to code that reads HID devices, and logs what that code asked for. A
 * test fills devices, lets a reader open one on another thread and calls wait_reading() before it
 * relies on the reader's loop; queue() can add reports at any time. The mutex guards the reports
 * and the logs shared by both threads, and each read signals the waiting test.
 */
#pragma once
#include "devices/hid_devices.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace nobrel::devices::test_support {

/// HID devices with recorded reports: what the test queues is read, one report per read.
class RecordedHid final : public HidDevices {
public:
    struct Device {
        HidDeviceEntry entry;
        std::deque<std::vector<unsigned char>> reports;  // an empty report stands for a failed read
    };

    bool init() override { return initialises; }
    std::vector<HidDeviceEntry> enumerate() override
    {
        std::lock_guard lock(mutex);
        std::vector<HidDeviceEntry> entries;
        for (const auto& d : devices) entries.push_back(d.entry);
        return entries;
    }
    // Logs each request, even one that finds nothing and returns null. Of several devices with the
    // same ids the first is opened.
    std::unique_ptr<HidDevice> open(std::uint16_t vendor_id, std::uint16_t product_id) override
    {
        std::lock_guard lock(mutex);
        opened.emplace_back(vendor_id, product_id);
        changed.notify_all();
        for (std::size_t i = 0; i < devices.size(); ++i) {
            if (devices[i].entry.vendor_id == vendor_id && devices[i].entry.product_id == product_id)
                return std::make_unique<Open>(*this, i);
        }
        return nullptr;
    }

    // The index must be that of an existing entry in devices. Readers are not woken: a read with
    // nothing queued returns 0, and the report is found by a later one.
    void queue(std::size_t device, std::vector<unsigned char> report)
    {
        std::lock_guard lock(mutex);
        devices[device].reports.push_back(std::move(report));
    }

    /// Waits (up to a generous limit) until a reader has read from an opened device: it has then
    /// chosen its device and is in its reading loop.
    bool wait_reading()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return !read_sizes.empty(); });
    }

    bool initialises = true;
    std::vector<Device> devices;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> opened;
    std::vector<std::size_t> read_sizes;
    bool nonblocking = false;
    std::mutex mutex;
    std::condition_variable changed;

private:
    // Refers to its device by index, so the RecordedHid must outlive it and devices must not be
    // reordered while it is open.
    class Open final : public HidDevice {
    public:
        Open(RecordedHid& hid, std::size_t index) : hid_(hid), index_(index) {}
        void set_nonblocking() override { hid_.nonblocking = true; }
        // Returns 0 when nothing is queued and -1 for an empty report. A report longer than max
        // loses its end: of 8 bytes read with max 5, the last 3 are gone.
        int read(unsigned char* buffer, std::size_t max) override
        {
            std::lock_guard lock(hid_.mutex);
            hid_.read_sizes.push_back(max);
            hid_.changed.notify_all();
            auto& reports = hid_.devices[index_].reports;
            if (reports.empty()) return 0;
            auto report = std::move(reports.front());
            reports.pop_front();
            if (report.empty()) return -1;
            const std::size_t n = std::min(max, report.size());
            std::copy_n(report.begin(), n, buffer);
            return static_cast<int>(n);
        }

    private:
        RecordedHid& hid_;
        std::size_t index_;
    };
};

}  // namespace nobrel::devices::test_support
