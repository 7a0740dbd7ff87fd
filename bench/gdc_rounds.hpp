#pragma once

// From a card process: a 1080p NV12 lens correction through "/dev/ivps_gdc0" (node, zv_gdc, the
// GDC model) beside OpenCV's remap of the same picture on one CPU thread, `rounds` rounds after a
// warm-up; prints the medians, their ratio (goal: at least a third) and the load, and the case's
// and the goal's verdicts into `v`. 0, or the step that failed.
namespace quil::bench {
class verdicts;
}
int gdc_lens_rounds(int rounds, quil::bench::verdicts* v);
