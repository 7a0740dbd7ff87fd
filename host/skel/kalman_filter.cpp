/*
 * Tracks a box as a row vector of four measured values followed by their four velocities.
 * InitState must fill mean and covariance before the other methods use them; Predict then advances
 * them one step and Correct pulls them towards a measurement, using ProjectToMeasurement for the
 * expected one. The methods are const and change only the caller's state.
 */
#include "kalman_filter.hpp"

#include <Eigen/Cholesky>

namespace quil::skel {

CKalmanFilter::CKalmanFilter() : fPosStdWeight(1.0f / 20.0f), fVelStdWeight(1.0f / 160.0f) {
    matMotion.setIdentity();
    // The time step is one: each Predict adds a velocity once to its position.
    for (int i = 0; i < 4; ++i) matMotion(i, i + 4) = 1.0f;
    matObservation.setZero();
    for (int i = 0; i < 4; ++i) matObservation(i, i) = 1.0f;
}

void CKalmanFilter::InitState(const KalMeasurement& measurement, KalMean& mean, KalCovariance& covariance) const {
    mean.setZero();
    mean.head<4>() = measurement;
    const float h = measurement(3);
    // Noise grows with box height. At height 160 the starting deviations are 16 for position and
    // 10 for velocity, against 8 and 1 in Predict.
    const float p = (2.0f * fPosStdWeight) * h;
    const float q = (10.0f * fVelStdWeight) * h;
    Eigen::Matrix<float, 1, 8> std_dev;
    std_dev << p, p, 0.01f, p, q, q, 0.00001f, q;
    covariance = std_dev.array().square().matrix().asDiagonal();
}

void CKalmanFilter::Predict(KalMean& mean, KalCovariance& covariance) const {
    // Read before the mean is advanced, so the noise follows the old height.
    const float h = mean(3);
    const float p = fPosStdWeight * h;
    const float q = fVelStdWeight * h;
    Eigen::Matrix<float, 1, 8> std_dev;
    std_dev << p, p, 0.01f, p, q, q, 0.00001f, q;
    const KalCovariance noise = std_dev.array().square().matrix().asDiagonal();
    mean = (matMotion * mean.transpose()).transpose();
    covariance = matMotion * covariance * matMotion.transpose() + noise;
}

void CKalmanFilter::ProjectToMeasurement(const KalMean& mean, const KalCovariance& covariance, float score,
                                         KalMeasurement& projected_mean,
                                         KalProjectedCovariance& projected_covariance) const {
    const float h = mean(3);
    // A surer detection counts as less noisy: at height 160, score 0.9 gives a position deviation
    // of 0.8, and score 1 gives none.
    const float scale = 1.0f - score;
    Eigen::Matrix<float, 1, 4> std_dev;
    std_dev << fPosStdWeight * h * scale, fPosStdWeight * h * scale, 0.1f * scale, fPosStdWeight * h * scale;
    const KalProjectedCovariance noise = std_dev.array().square().matrix().asDiagonal();
    projected_mean = (matObservation * mean.transpose()).transpose();
    projected_covariance = matObservation * covariance * matObservation.transpose() + noise;
}

void CKalmanFilter::Correct(KalMean& mean, KalCovariance& covariance, const KalMeasurement& measurement,
                            float score) const {
    KalMeasurement projected_mean;
    KalProjectedCovariance projected_covariance;
    ProjectToMeasurement(mean, covariance, score, projected_mean, projected_covariance);
    const Eigen::Matrix<float, 4, 8, Eigen::RowMajor> b = (covariance * matObservation.transpose()).transpose();
    // A factorisation of a matrix that is not positive definite is not reported; the result is
    // taken as computed.
    const Eigen::LLT<Eigen::Matrix<float, 4, 4>> llt(projected_covariance);
    // Solves for the transposed gain instead of inverting the matrix; the row-vector mean needs it
    // in that form.
    const Eigen::Matrix<float, 4, 8, Eigen::RowMajor> gain_t = llt.solve(b);
    const Eigen::Matrix<float, 8, 4, Eigen::RowMajor> gain = gain_t.transpose();
    const KalMeasurement innovation = measurement - projected_mean;
    mean = mean + innovation * gain_t;
    covariance = covariance - gain * projected_covariance * gain_t;
}

}  // namespace quil::skel
