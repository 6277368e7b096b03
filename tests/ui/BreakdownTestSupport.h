#pragma once

// What the breakdown tests build and look up: a network with given radio figures, a row by its title.
#include "ui/Views/Breakdown.h"

#include <gtest/gtest.h>

namespace breakdowntest {

inline Network network(int rssi, int noise, int channel = 36, int width = 80) {
    Network n;
    n.id = QStringLiteral("office");
    n.ssid = QStringLiteral("Office");
    n.rssi = rssi;
    n.noise = noise;
    n.channel = channel;
    n.channelWidth = width;
    return n;
}

inline breakdown::MetricRowModel row(const breakdown::BreakdownInputs& in, const QString& title) {
    for (const auto& card : breakdown::connectionBreakdownCards(in))
        for (const auto& r : card.rows)
            if (r.title == title)
                return r;
    ADD_FAILURE() << "no row " << title.toStdString();
    return {};
}

} // namespace breakdowntest
