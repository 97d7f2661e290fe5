// Test fixture: a command layer bound to the emulated scanner of a fresh machine root, with the
// scanner's command log and pipe counters at hand.
#pragma once

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "../support/recording_sink.h"
#include "emulator/emulated_scanner.h"
#include "emulator/installation.h"
#include "lld/device/engine_interface.h"
#include "temp_machine_root.h"

namespace device_testing {

using emulator::LoggedCommand;
using platform::UsbPipe;

class EmulatedDevice : public testing_support::MachineRootTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(emulator::InstallScanner(identity_));
        scanner_ = std::make_unique<emulator::EmulatedScanner>(
            emulator::ScannerOptions{identity_.instance, identity_.serialNumber, false});
        ASSERT_TRUE(scanner_->Start());
        device_.SetUniqueName(identity_.interfacePath);
        ASSERT_TRUE(device_.Open(TRUE));
    }
    void TearDown() override
    {
        GetGlobalLogObject()->Reset();
        device_.Close();
    }

    // Binds the command layer to the device without traffic, in one command set.
    void Bind(bool newSet)
    {
        engine_.m_bNewCommandSet = newSet;
        ASSERT_TRUE(engine_.CScannerBase::SetDevice(&device_, 0));
        scanner_->model().ClearCommandLog();
    }

    std::vector<LoggedCommand> Log() { return scanner_->model().CommandLog(); }
    unsigned Resets(UsbPipe pipe) { return scanner_->host().Counters().pipeResets[static_cast<int>(pipe)]; }
    unsigned Cancels(UsbPipe pipe) { return scanner_->host().Counters().pipeCancels[static_cast<int>(pipe)]; }

    // Publishes a recording sink with errors and warnings on for the command layer.
    std::shared_ptr<testing_support::RecordingSink> RecordErrors()
    {
        RegisterFeature(u"Engine Device")->store(LEC_ERROR | LEC_WARNING);
        auto sink = std::make_shared<testing_support::RecordingSink>();
        GetGlobalLogObject()->Set(sink);
        return sink;
    }

    const emulator::ScannerIdentity identity_ = emulator::IdentityFor(0);
    std::unique_ptr<emulator::EmulatedScanner> scanner_;
    CUSBDevice device_;
    CEngineInterface engine_;
};

} // namespace device_testing
