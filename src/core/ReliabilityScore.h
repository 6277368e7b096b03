#pragma once

#include "core/NetworkQualityMonitor.h"

// The reliability score and verdicts as pure functions of one reading of the monitor's inputs. The
// monitor's own members call these with its current state. Most read the check's figures alone; the
// workload and the radio also read the ambient traffic and the signal.
namespace reliability {

using Figures = NetworkQualityMonitor::CheckFigures;
using Inputs = NetworkQualityMonitor::ScoreInputs;

double rpmReliabilityScore(const Figures& in);
double loadedLatencyReliabilityScore(const Figures& in);
double jitterReliabilityScore(const Figures& in);
double packetLossReliabilityScore(const Figures& in);
double pathIssueReliabilityScore(const Figures& in);
double dnsReliabilityScore(const Figures& in);
double consistencyReliabilityScore(const Figures& in);

double everydayUsabilityScoreFloor(const Figures& in);
double workloadReliabilityScore(const Inputs& in);
double wifiRadioReliabilityScore(const Inputs& in);
double captivePortalReliabilityCap(const Figures& in);

// The weighted sum of the seven components, before the floor and the caps.
double weightedReliabilitySum(const Figures& in);
double reliabilityScore(const Inputs& in);

NetworkQualityMonitor::ConnectionIssue connectionIssue(const Figures& in);
NetworkQualityMonitor::WorkloadState workloadState(const Inputs& in);
QString reliabilityLabel(double score);

} // namespace reliability
