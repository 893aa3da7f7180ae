#include "OperationController.h"

#include "TTargetComm.h"

#include <exception>

OperationController::OperationController(OperationEnv &env_) : env(env_)
{
    enabled_.fill(true);
}

OperationController::~OperationController() = default;

void OperationController::Tick(std::uint8_t error, std::uint8_t status)
{
    hint_ = TickHint::Wait;
    try {
        SequenceTick(error, status);
    } catch (const std::exception &) {
        // Discarded on purpose: the next tick continues from the state left here.
    }
    Changed();
}

void OperationController::Cancel()
{
    if (env.comm.WorkerActive())
        env.comm.AbortWorker();
}

void OperationController::FormClose()
{
    SetLabel("");
    SetPercent(0);
}

void OperationController::SetLabel(std::string text) { label_ = std::move(text); }

void OperationController::SetPercent(int percent) { percent_ = percent; }

void OperationController::SetEnabled(Control c, bool on) { enabled_[std::size_t(c)] = on; }

void OperationController::Changed()
{
    if (changed)
        changed();
}
