/*
 * Tests the Kalman filter behind tracking, whose state holds centre x, centre y, aspect and height
 * followed by their velocities. InitState turns a first measurement into a state, Predict advances
 * it by one frame, and Correct blends in a measurement weighted by its score. Single steps are
 * compared with hand-computed values or a double-precision reference, and a simulated moving
 * target exercises the whole sequence.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <random>

#include "kalman_filter.hpp"

namespace quil::skel {
namespace {

TEST(SkelKalman, InitStateDiagonalForHeight100) {
    CKalmanFilter kf;
    KalMean mean;
    KalCovariance cov;
    KalMeasurement z;
    z << 50.0f, 60.0f, 0.5f, 100.0f;
    kf.InitState(z, mean, cov);
    const float expect_mean[8] = {50, 60, 0.5f, 100, 0, 0, 0, 0};
    const float diag[8] = {100, 100, 0.01f * 0.01f, 100, 39.0625f, 39.0625f, 0.00001f * 0.00001f, 39.0625f};
    for (int i = 0; i < 8; ++i) {
        EXPECT_FLOAT_EQ(mean(i), expect_mean[i]);
        for (int j = 0; j < 8; ++j) {
            if (i == j) {
                // The tolerance is relative because the diagonal runs from 1e-10 to 100; one
                // absolute bound would let the smallest entries take nearly any value.
                EXPECT_NEAR(cov(i, j), diag[i], diag[i] * 1e-5f) << i;
            } else {
                EXPECT_EQ(cov(i, j), 0.0f) << i << "," << j;
            }
        }
    }
}

TEST(SkelKalman, PredictMovesByTheVelocity) {
    CKalmanFilter kf;
    KalMean mean;
    mean << 10, 20, 0.5f, 100, 1, 2, 0, 0;
    KalCovariance cov = KalCovariance::Identity();
    kf.Predict(mean, cov);
    EXPECT_FLOAT_EQ(mean(0), 11.0f);
    EXPECT_FLOAT_EQ(mean(1), 22.0f);
    EXPECT_FLOAT_EQ(mean(2), 0.5f);
    EXPECT_FLOAT_EQ(mean(3), 100.0f);
    EXPECT_FLOAT_EQ(mean(4), 1.0f);
    EXPECT_FLOAT_EQ(mean(5), 2.0f);
    // F I F^T + Q: position variance 1 + 1 + (0.05 h)^2, cross term 1.
    EXPECT_NEAR(cov(0, 0), 2.0f + 25.0f, 1e-4f);
    // One step links position with velocity. Through this cross term a measured position can later
    // correct a velocity that is never measured.
    EXPECT_NEAR(cov(0, 4), 1.0f, 1e-6f);
    EXPECT_NEAR(cov(4, 4), 1.0f + 0.625f * 0.625f, 1e-5f);
    EXPECT_NEAR(cov(2, 2), 2.0f + 0.0001f, 1e-6f);
}

TEST(SkelKalman, MeasurementNoiseShrinksWithScore) {
    CKalmanFilter kf;
    KalMean mean;
    mean << 0, 0, 1, 200, 0, 0, 0, 0;
    // With no state covariance the projected covariance is the measurement noise alone.
    const KalCovariance cov = KalCovariance::Zero();
    KalMeasurement pm;
    KalProjectedCovariance s;
    kf.ProjectToMeasurement(mean, cov, 1.0f, pm, s);
    // The noise deviation carries the factor 1 - score, so a score of 1 leaves exactly zero.
    EXPECT_TRUE(s.isZero(0.0f));
    EXPECT_FLOAT_EQ(pm(3), 200.0f);
    kf.ProjectToMeasurement(mean, cov, 0.0f, pm, s);
    EXPECT_NEAR(s(0, 0), 100.0f, 1e-3f);  // (0.05 * 200)^2
    EXPECT_NEAR(s(1, 1), 100.0f, 1e-3f);
    EXPECT_NEAR(s(2, 2), 0.01f, 1e-7f);  // aspect noise does not scale with height
    EXPECT_NEAR(s(3, 3), 100.0f, 1e-3f);
}

TEST(SkelKalman, CorrectAgreesWithADoublePrecisionReference) {
    CKalmanFilter kf;
    KalMean mean;
    KalCovariance cov;
    KalMeasurement z0;
    z0 << 100, 80, 0.6f, 120;
    kf.InitState(z0, mean, cov);
    kf.Predict(mean, cov);
    KalMeasurement z;
    z << 104, 77, 0.62f, 118;
    const float score = 0.7f;

    // Reference: K = P H^T S^-1 with an explicit inverse in double precision.
    const Eigen::Matrix<double, 8, 8> p = cov.cast<double>();
    const Eigen::Matrix<double, 4, 8> h = kf.matObservation.cast<double>();
    const Eigen::Matrix<double, 1, 8> m = mean.cast<double>();
    // For a predicted height of 120 this is about 120 x 0.05 x 0.3 = 1.8, a variance of 3.24.
    const double hh = m(3) * 0.05 * (1.0 - score);
    Eigen::Matrix<double, 4, 4> r = Eigen::Matrix<double, 4, 4>::Zero();
    r.diagonal() << hh * hh, hh * hh, (0.1 * (1 - score)) * (0.1 * (1 - score)), hh * hh;
    const Eigen::Matrix<double, 4, 4> s = h * p * h.transpose() + r;
    const Eigen::Matrix<double, 8, 4> k = p * h.transpose() * s.inverse();
    // States are row vectors here, so the gain is applied transposed.
    const Eigen::Matrix<double, 1, 8> ref_mean = m + (z.cast<double>() - m * h.transpose()) * k.transpose();
    const Eigen::Matrix<double, 8, 8> ref_cov = p - k * s * k.transpose();

    // Correct overwrites mean and cov, so the reference above has to be computed first.
    kf.Correct(mean, cov, z, score);
    for (int i = 0; i < 8; ++i) {
        EXPECT_NEAR(mean(i), ref_mean(i), 1e-3 * (1 + std::abs(ref_mean(i)))) << i;
        for (int j = 0; j < 8; ++j)
            EXPECT_NEAR(cov(i, j), ref_cov(i, j), 1e-3 * (1 + std::abs(ref_cov(i, j)))) << i << "," << j;
    }
}

// The velocity starts at 0 and has to be learned from positions with a noise of one pixel. After
// 20 frames the true centre is (260, 260).
TEST(SkelKalman, NoisyConstantVelocityTargetConverges) {
    CKalmanFilter kf;
    std::mt19937 rng(123);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    const float vx = 3.0f, vy = -2.0f;
    float x = 200, y = 300;
    KalMean mean;
    KalCovariance cov;
    KalMeasurement z;
    z << x + noise(rng), y + noise(rng), 0.5f, 100.0f;
    kf.InitState(z, mean, cov);
    for (int frame = 1; frame <= 20; ++frame) {
        x += vx;
        y += vy;
        // Each frame predicts before it corrects, so the measurement is compared with the state of
        // its own frame.
        kf.Predict(mean, cov);
        z << x + noise(rng), y + noise(rng), 0.5f, 100.0f;
        kf.Correct(mean, cov, z, 0.8f);
    }
    EXPECT_NEAR(mean(0), x, 1.5f);
    EXPECT_NEAR(mean(1), y, 1.5f);
    EXPECT_NEAR(mean(4), vx, 0.5f);
    EXPECT_NEAR(mean(5), vy, 0.5f);
    EXPECT_NEAR(mean(3), 100.0f, 0.5f);
}

}  // namespace
}  // namespace quil::skel
