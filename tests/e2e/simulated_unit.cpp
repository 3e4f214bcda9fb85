#include "tests/e2e/simulated_unit.h"

namespace e2e {

SimulatedUnit::SimulatedUnit(sim::ChipKind kind, uint8_t hardwareId, bool serial, AppletKind applet,
                             bool newlineEcho)
    : model(sim::makeChipModel(kind, hardwareId))
{
    model->install(bus);
    sim::Monitor::Options o;
    o.link = serial ? sim::Monitor::Link::Serial : sim::Monitor::Link::Usb;
    o.newlineEcho = newlineEcho;
    monitor = std::make_unique<sim::Monitor>(line, bus, o);
    if (applet == AppletKind::Standin) {
        standin.attach(*monitor);
    } else {
        real = sim::installRealApplet(kind, bus, *monitor);
        // A NOR flash exists only on some chips, so it is loaded only when the real applet reports
        // one.
        const std::vector<uint8_t> old(kFlashSize, kOldContents);
        real->spiFlash().load(0, old);
        if (real->norFlash() != nullptr)
            real->norFlash()->load(0, old);
        sim::RealApplet* a = real.get();
        // hook_ is read at every jump, not at construction, so beforeApplet may be called after
        // the unit is built.
        monitor->setDeviceCode([this, a](sim::Monitor&, uint32_t address) {
            if (hook_)
                hook_(bus, address);
            a->run(address);
        });
    }
    // The monitor starts last, so it serves the line only once its device code is in place.
    monitor->start();
}

SimulatedUnit::~SimulatedUnit()
{
    // The real applet is stopped before the monitor it reports through.
    if (real)
        real->stop();
    monitor->stop();
}

void SimulatedUnit::beforeApplet(std::function<void(sim::Bus&, uint32_t)> hook)
{
    hook_ = std::move(hook);
}

std::vector<uint8_t> SimulatedUnit::flash(bool spi)
{
    if (!real)
        return standin.flash();
    // A run still going after kIdleWaitMs gives an empty vector, which never equals an expected
    // image.
    if (!real->waitIdle(kIdleWaitMs))
        return {};
    if (!spi && real->norFlash() != nullptr)
        return real->norFlash()->contents();
    return real->spiFlash().contents();
}

int SimulatedUnit::appletRuns() const
{
    if (!real)
        return standin.runs();
    // The applet returns to the monitor only after its last line, which may be
    // after the tool has read that line and ended.
    real->waitIdle(kIdleWaitMs);
    return real->runs();
}

} // namespace e2e
