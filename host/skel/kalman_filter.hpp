#pragma once

#include <Eigen/Core>

namespace quil::skel {

// Constant-velocity filter of one box, measured as (centre x, centre y, aspect w/h, height).
// It holds only the fixed matrices and noise weights; mean and covariance live in the track.
using KalMean = Eigen::Matrix<float, 1, 8, Eigen::RowMajor>;
using KalCovariance = Eigen::Matrix<float, 8, 8, Eigen::RowMajor>;
using KalMeasurement = Eigen::Matrix<float, 1, 4, Eigen::RowMajor>;
using KalProjectedCovariance = Eigen::Matrix<float, 4, 4, Eigen::RowMajor>;

class CKalmanFilter {
public:
    EIGEN_MAKE_ALIGNED_OPERATOR_NEW

    CKalmanFilter();

    void InitState(const KalMeasurement& measurement, KalMean& mean, KalCovariance& covariance) const;
    void Predict(KalMean& mean, KalCovariance& covariance) const;
    void ProjectToMeasurement(const KalMean& mean, const KalCovariance& covariance, float score,
                              KalMeasurement& projected_mean, KalProjectedCovariance& projected_covariance) const;
    void Correct(KalMean& mean, KalCovariance& covariance, const KalMeasurement& measurement, float score) const;

    Eigen::Matrix<float, 8, 8, Eigen::RowMajor> matMotion;
    Eigen::Matrix<float, 4, 8, Eigen::RowMajor> matObservation;
    float fPosStdWeight;
    float fVelStdWeight;
};

}  // namespace quil::skel
