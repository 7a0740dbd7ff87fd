// quil_ivps_selftest: the modes kept in files of their own; each returns its number of differences.
#pragma once

int run_gdc();
