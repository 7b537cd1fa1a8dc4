#pragma once

// Glue between the three models and the panel, written against the models'
// published interface only (status, lastError, isWorking, selectedTargets,
// waitingLinks, statusText, keyStatus, laneLabel, available, currentBuildText,
// jobsInFlight and their change signals). Instantiate with PairingService, RunnerAgent and
// UpdateChecker.

#include "app/BusyWaiter.h"
#include "core/Coroutines.h"
#include "panel/PanelActions.h"
#include "panel/PanelContent.h"
#include "panel/RunnerMenuView.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <optional>

namespace binding {

/// The launch sequence; the panel's Refresh runs it again. Three steps in
/// this order, none waiting for the work of another: (1) a main-thread task
/// probing the pairing status, (2) the runner refresh, (3) the update check.
/// The probe's tool run starts only after steps 2 and 3 have started their
/// work: `refreshStatus` counts its job at once but begins it on a later turn
/// of the event loop.
template <class Pairing, class Runner, class Updates>
void runLaunchSequence(Pairing &pairing, Runner &runner, Updates &updates)
{
    startDetached(pairing.refreshStatus());
    runner.refresh();
    updates.check();
}

/// The models' current values as the panel reads them.
template <class Pairing, class Runner, class Updates>
PanelState snapshotPanelState(const Pairing &pairing, const Runner &runner, const Updates &updates,
                              bool brandIconAvailable)
{
    PanelState s;
    s.pairingStatus = pairing.status();
    s.pairingLastError = pairing.lastError();
    s.pairingIsWorking = pairing.isWorking();
    s.pairingWaitingLinks = pairing.waitingLinks();
    s.selectedTargets = pairing.selectedTargets();
    s.runnerStatusText = runner.statusText();
    s.runnerKeyStatus = runner.keyStatus();
    s.runnerLastError = runner.lastError();
    s.runnerLaneLabel = runner.laneLabel();
    s.updatesStatusText = updates.statusText();
    if (const auto offer = updates.available())
        s.updatesAvailable = PanelState::UpdateOffer{offer->build, offer->url.toString()};
    s.currentBuildText = Updates::currentBuildText();
    s.brandIconAvailable = brandIconAvailable;
    return s;
}

/// What the panel's controls do to the models.
template <class Pairing, class Runner, class Updates> class ModelPanelActions : public PanelActions
{
public:
    ModelPanelActions(Pairing &pairing, Runner &runner, Updates &updates,
                      std::function<void()> quit)
        : m_pairing(pairing), m_runner(runner), m_updates(updates), m_quit(std::move(quit))
    {
    }

    void download() override { m_updates.openDownload(); }
    void startRunner() override
    {
        m_runner.setLastError(std::nullopt); // a stale error goes with the press
        startDetached(m_runner.start());
    }
    void stopRunner() override
    {
        m_runner.setLastError(std::nullopt);
        startDetached(m_runner.stop());
    }
    void useICloudLane() override { m_runner.useICloudLane(); }
    void chooseFolderLane() override { m_runner.chooseFolderLane(); }
    void setTargetSelected(const QString &id, bool selected) override
    {
        m_pairing.setTargetSelected(id, selected);
    }
    void registerSelected() override { m_pairing.registerSelected(); }
    /// The launch steps again, in their order, none waiting for another.
    void refresh() override { runLaunchSequence(m_pairing, m_runner, m_updates); }
    void quit() override
    {
        if (m_quit)
            m_quit();
    }

private:
    Pairing &m_pairing;
    Runner &m_runner;
    Updates &m_updates;
    std::function<void()> m_quit;
};

/// Redraws `view` from the models now and after every change of a published
/// property; `brandIconAvailable` is asked at each redraw. The connections
/// live as long as `view`.
template <class Pairing, class Runner, class Updates>
void bindPanel(RunnerMenuView &view, const Pairing &pairing, const Runner &runner,
               const Updates &updates, std::function<bool()> brandIconAvailable)
{
    auto redraw = [&view, &pairing, &runner, &updates, brandIconAvailable] {
        view.setContent(buildPanelContent(snapshotPanelState(
            pairing, runner, updates, brandIconAvailable && brandIconAvailable())));
    };
    QObject::connect(&pairing, &Pairing::statusChanged, &view, redraw);
    QObject::connect(&pairing, &Pairing::lastErrorChanged, &view, redraw);
    QObject::connect(&pairing, &Pairing::isWorkingChanged, &view, redraw);
    QObject::connect(&pairing, &Pairing::waitingLinksChanged, &view, redraw);
    QObject::connect(&pairing, &Pairing::selectedTargetsChanged, &view, redraw);
    QObject::connect(&runner, &Runner::statusTextChanged, &view, redraw);
    QObject::connect(&runner, &Runner::lastErrorChanged, &view, redraw);
    QObject::connect(&runner, &Runner::laneLabelChanged, &view, redraw);
    QObject::connect(&runner, &Runner::keyStatusChanged, &view, redraw);
    QObject::connect(&updates, &Updates::statusTextChanged, &view, redraw);
    QObject::connect(&updates, &Updates::availableChanged, &view, redraw);
    redraw();
}

/// Makes `waiter` wait until none of the three models has a job in flight.
template <class Pairing, class Runner, class Updates>
void watchJobs(BusyWaiter &waiter, const Pairing &pairing, const Runner &runner,
               const Updates &updates)
{
    waiter.watch(&pairing, &Pairing::jobsInFlightChanged,
                 [&pairing] { return pairing.jobsInFlight() > 0; });
    waiter.watch(&runner, &Runner::jobsInFlightChanged,
                 [&runner] { return runner.jobsInFlight() > 0; });
    waiter.watch(&updates, &Updates::jobsInFlightChanged,
                 [&updates] { return updates.jobsInFlight() > 0; });
}

} // namespace binding
