#!/usr/bin/env bash
# The install as a program of its own sees it: `cmake --install` into a temporary prefix; every
# installed program and library finds what it loads through relative RUNPATHs; every package
# target and pkg-config file builds a program; the README's decode-to-file example, which must be
# the README's text exactly, is built once with find_package and once with pkg-config, run on an
# emulated card started by the installed quil_emu, and its pictures equal the reference
# decoder's byte for byte; so do those of the installed card sample run as a card process.
#
#   install_test.sh BUILD_DIR SOURCE_DIR LIBDIR C_COMPILER CXX_COMPILER GENERATOR MAKE_PROGRAM MEDIA_GEN [FLAGS]
#
# FLAGS go to every compile and link of a program (the sanitizers' runtime in a sanitizer build).
set -euo pipefail
build=$1 source=$2 libdir=$3 cc=$4 cxx=$5 generator=$6 make_program=$7 media_gen=$8 flags=${9:-}
strict="-Wall -Wextra -Werror $flags"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Nothing of the build tree's platform or of a running one reaches the installed programs.
unset QUIL_EMU_BIN_DIR QUIL_EMU_DIR QUIL_EMU_CARD LD_LIBRARY_PATH

work=$(mktemp -d /tmp/quil-install.XXXXXX)
prefix=$work/prefix
run=$work/run
cleanup() {
    if [ -x "$prefix/bin/quil_emu" ] && [ -e "$run/bus.pid" ]; then
        "$prefix/bin/quil_emu" down --dir "$run" >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || {
    cat "$work/install.log"
    fail "cmake --install"
}

# The README quotes each file after a line "<!-- quoted: PATH -->", in the fenced block that
# follows it, and the quote is the file.
readme=$source/README.md
quoted=$(sed -n 's/^<!-- quoted: \(.*\) -->$/\1/p' "$readme")
for want in sample/decode_to_file/decode_to_file.c sample/decode_to_file/CMakeLists.txt; do
    grep -qx "$want" <<<"$quoted" || fail "README.md does not quote $want"
done
for path in $quoted; do
    awk -v mark="<!-- quoted: $path -->" '
        $0 == mark { found = 1; next }
        found == 1 && /^```/ { found = 2; next }
        found == 2 && /^```/ { exit }
        found == 2 { print }' "$readme" >"$work/quote"
    diff -u "$source/$path" "$work/quote" || fail "README.md's quote of $path differs from the file"
done

# Installed ELF files: RUNPATHs relative to their own folder, and nothing they load missing.
elves=0
for f in "$prefix"/bin/* "$prefix"/libexec/quil/* "$prefix/$libdir"/*.so "$prefix/$libdir"/quil/*.so; do
    [ -f "$f" ] || continue
    elves=$((elves + 1))
    runpath=$(readelf -d "$f" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
    rpath=$(readelf -d "$f" | sed -n 's/.*(RPATH).*\[\(.*\)\]/\1/p')
    [ -z "$rpath" ] || fail "$f has an RPATH ($rpath), not a RUNPATH"
    IFS=: read -ra entries <<<"$runpath"
    for e in "${entries[@]}"; do
        case "$e" in
        '$ORIGIN' | '$ORIGIN/'*) ;;
        *) fail "$f: RUNPATH entry '$e' is not relative to \$ORIGIN ($runpath)" ;;
        esac
    done
    if ldd "$f" 2>&1 | grep -q "not found"; then
        ldd "$f" >&2 || true
        fail "$f loads a library that is not found"
    fi
done
[ "$elves" -ge 30 ] || fail "only $elves programs and libraries are installed"
for p in bin/quil_emu bin/quil_smi bin/quil_benchmark bin/quil_ut_rt_memory libexec/quil/quil_emu_bus \
    libexec/quil/quil_card_kernel libexec/quil/quil_daemon libexec/quil/quil_worker; do
    [ -x "$prefix/$p" ] || fail "$p is not installed"
done

# Every target and every pkg-config file builds a program.
cmake -S "$source/tests/install/every_target" -B "$work/every" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
    -DCMAKE_BUILD_TYPE=Release >"$work/every.log" 2>&1 || {
    cat "$work/every.log"
    fail "the package's targets: configure"
}
cmake --build "$work/every" >>"$work/every.log" 2>&1 || {
    cat "$work/every.log"
    fail "the package's targets: build"
}
"$work/every/every_target_c" && "$work/every/every_target_cxx" || fail "the every-target programs do not start"
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
pcs=""
for pc in "$PKG_CONFIG_PATH"/quil-*.pc; do
    pcs="$pcs $(basename "$pc" .pc)"
done
c_pcs=$(tr ' ' '\n' <<<"$pcs" | grep -vx 'quil-lite\|quil-ppl' | tr '\n' ' ')
"$cc" $strict -o "$work/every_pc_c" "$source/tests/install/every_target/every_target.c" \
    $(pkg-config --cflags --libs $c_pcs) || fail "every_target.c with pkg-config ($c_pcs)"
"$cxx" -std=c++17 $strict -o "$work/every_pc_cxx" "$source/tests/install/every_target/every_target.cpp" \
    $(pkg-config --cflags --libs quil-ppl quil-lite) || fail "every_target.cpp with pkg-config"
LD_LIBRARY_PATH=$prefix/$libdir "$work/every_pc_c" && LD_LIBRARY_PATH=$prefix/$libdir "$work/every_pc_cxx" ||
    fail "the every-target programs built with pkg-config do not start"

# The example, with find_package and with pkg-config.
cmake -S "$source/sample/decode_to_file" -B "$work/by-cmake" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="$strict" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
    >"$work/by-cmake.log" 2>&1 && cmake --build "$work/by-cmake" >>"$work/by-cmake.log" 2>&1 || {
    cat "$work/by-cmake.log"
    fail "the example with find_package"
}
mkdir -p "$work/by-pkg-config"
"$cc" $strict -o "$work/by-pkg-config/decode_to_file" "$source/sample/decode_to_file/decode_to_file.c" \
    $(pkg-config --cflags --libs quil-vdec) -Wl,-rpath,"$(pkg-config --variable=libdir quil-rt)" ||
    fail "the example with pkg-config"

# A test stream and the reference decoder's pictures.
"$media_gen" --codec h264 --size 192x144 --frames 8 --gop ibbp --out "$work/in.h264" --raw "$work/ref.nv12" \
    --ref "$work/ref.txt" >/dev/null || fail "quil_media_gen"

# The installed platform: its bus is the installed program.
"$prefix/bin/quil_emu" up --dir "$run" --owner $$ >"$work/emu.log" 2>&1 || {
    cat "$work/emu.log" >&2
    fail "the installed quil_emu did not start the platform"
}
read -r bus_pid _ <"$run/bus.pid"  # the pid, then its start time
bus_exe=$(readlink "/proc/$bus_pid/exe") || fail "the bus (pid $bus_pid) is not running"
[ "$bus_exe" = "$prefix/libexec/quil/quil_emu_bus" ] || fail "the platform's bus is $bus_exe"

for how in by-cmake by-pkg-config; do
    QUIL_EMU_DIR=$run timeout 240 "$work/$how/decode_to_file" "$work/in.h264" "$work/$how.nv12" \
        >"$work/$how.out" 2>&1 || {
        cat "$work/$how.out" >&2
        fail "decode_to_file ($how)"
    }
    cmp "$work/ref.nv12" "$work/$how.nv12" || {
        ls -l "$work/ref.nv12" "$work/$how.nv12" >&2
        fail "decode_to_file ($how): its pictures differ from the reference decoder's"
    }
done
# A monochrome (4:0:0) stream: its YUV400 frames are written with grey chroma.
"$media_gen" --codec h264 --size 192x144 --frames 4 --mono --out "$work/mono.h264" --raw "$work/mono_ref.nv12" \
    >/dev/null || fail "quil_media_gen --mono"
QUIL_EMU_DIR=$run timeout 240 "$work/by-cmake/decode_to_file" "$work/mono.h264" "$work/mono.nv12" \
    >"$work/mono.out" 2>&1 || {
    cat "$work/mono.out" >&2
    fail "decode_to_file (4:0:0)"
}
cmp "$work/mono_ref.nv12" "$work/mono.nv12" || fail "decode_to_file (4:0:0): its pictures differ from the reference decoder's"
# The installed benchmark verifies the installed reference model on its installed stimulus.
share=$prefix/share/quil
QUIL_EMU_DIR=$run timeout 240 "$prefix/bin/quil_benchmark" -m "$share/reference.zvmodel" -i "$share/stimuli/in" \
    -o "$share/stimuli/expected" -l "$share/stimuli/list.txt" --verify >"$work/bench.out" 2>&1 || {
    cat "$work/bench.out" >&2
    fail "quil_benchmark --verify on the installed reference stimulus"
}
grep -q '^\[INFO\] Verify ground truth passed: 1 of 1 stimuli' "$work/bench.out" || {
    cat "$work/bench.out" >&2
    fail "quil_benchmark --verify did not say it passed"
}
# What the example refuses: OUT that is IN, which it leaves as it was; a file with no picture in it,
# after which no OUT is left. refused STATUS TEXT IN OUT: the run ends with STATUS, saying TEXT.
refused() {
    local status=0
    QUIL_EMU_DIR=$run timeout 240 "$work/by-cmake/decode_to_file" "$3" "$4" >"$work/refused.out" 2>&1 || status=$?
    [ "$status" = "$1" ] && grep -q "$2" "$work/refused.out" || {
        cat "$work/refused.out" >&2
        fail "decode_to_file $3 $4: status $status"
    }
}
cp "$work/in.h264" "$work/same.h264"
refused 2 "is the input file" "$work/same.h264" "$work/./same.h264"
cmp "$work/in.h264" "$work/same.h264" || fail "decode_to_file IN IN changed IN"
head -c 4096 /dev/zero >"$work/zeros.h264"
refused 1 "no picture in the stream" "$work/zeros.h264" "$work/zeros.nv12"
[ ! -e "$work/zeros.nv12" ] || fail "decode_to_file left an OUT after a failed run"
# The card's side of the install: a card program and the card libraries it loads, run as a process
# of the card (which sees the card's files only: the stream is handed to it).
"$prefix/bin/quil_emu" run --dir "$run" --card 1 --file "$work/in.h264" -- "$prefix/libexec/quil/zv_vdec_sample" \
    --codec h264 "$work/in.h264" >"$work/card.out" 2>"$work/card.err" || {
    cat "$work/card.err" >&2
    fail "zv_vdec_sample as a card process"
}
grep '^frame ' "$work/card.out" | diff -u "$work/ref.txt" - || fail "zv_vdec_sample's pictures differ from the reference decoder's"
"$prefix/bin/quil_emu" down --dir "$run" >/dev/null || fail "quil_emu down"
echo "install test: $elves programs and libraries, $(wc -w <<<"$pcs") pkg-config files; both builds and the card sample decode as the reference"
