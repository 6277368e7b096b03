#include "platform/BsdPathTools.h"
#include "platform/linux/LinuxPathTools.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(PathTools, TheNetworkQualityToolOfEachPlatform) {
    const auto bsd = platform::BsdPathTools().networkQualityTool();
    EXPECT_EQ(bsd.path, QStringLiteral("/usr/bin/networkQuality"));
    EXPECT_EQ(bsd.arguments, QStringList{QStringLiteral("-c")});
    EXPECT_EQ(platform::BsdPathTools().trafficInterfaceName(), QStringLiteral("en0"));

    const auto linux = platform::LinuxPathTools().networkQualityTool();
    EXPECT_EQ(linux.path, QCoreApplication::applicationDirPath() + QStringLiteral("/corvane-networkquality"));
    EXPECT_EQ(linux.arguments, QStringList{QStringLiteral("-c")});
}

TEST(PathTools, LinuxCountsTheFirstWirelessInterface) {
    QTemporaryDir sys;
    QDir root(sys.path());
    for (const char* name : {"eth0", "lo", "wlp3s0", "wlx00c0ca", "zz0"})
        root.mkpath(QString::fromLatin1(name));
    root.mkpath(QStringLiteral("wlx00c0ca/wireless"));
    root.mkpath(QStringLiteral("wlp3s0/phy80211"));
    platform::LinuxToolPaths paths;
    paths.sysClassNet = sys.path();
    EXPECT_EQ(platform::LinuxPathTools(paths).trafficInterfaceName(), QStringLiteral("wlp3s0"));

    paths.sysClassNet = sys.path() + QStringLiteral("/eth0"); // no wireless interface at all
    EXPECT_TRUE(platform::LinuxPathTools(paths).trafficInterfaceName().isEmpty());
}

} // namespace
