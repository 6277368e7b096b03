#pragma once

#include "core/NetworkQualityMonitor.h"

// The reliability score and verdicts as pure functions of one reading of the monitor's inputs. The
// monitor's own members call these with its current state.
namespace reliability {

using Inputs = NetworkQualityMonitor::ScoreInputs;

double worstPacketLossPercent(const Inputs& in);

double rpmReliabilityScore(const Inputs& in);
double loadedLatencyReliabilityScore(const Inputs& in);
double jitterReliabilityScore(const Inputs& in);
double packetLossReliabilityScore(const Inputs& in);
double pathIssueReliabilityScore(const Inputs& in);
double dnsReliabilityScore(const Inputs& in);
double consistencyReliabilityScore(const Inputs& in);

double everydayUsabilityScoreFloor(const Inputs& in);
double workloadReliabilityScore(const Inputs& in);
double wifiRadioReliabilityScore(const Inputs& in);
double captivePortalReliabilityCap(const Inputs& in);

// The weighted sum of the seven components, before the floor and the caps.
double weightedReliabilitySum(const Inputs& in);
double reliabilityScore(const Inputs& in);

NetworkQualityMonitor::ConnectionIssue connectionIssue(const Inputs& in);
NetworkQualityMonitor::WorkloadState workloadState(const Inputs& in);
QString reliabilityLabel(double score);

} // namespace reliability
