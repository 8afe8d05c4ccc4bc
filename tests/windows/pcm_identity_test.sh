#!/usr/bin/env bash
# The Windows build's vorbisfile decodes to the same PCM as the Linux build's: streams made by the fixture
# encoder of the Linux probe are decoded by both probes, the Windows one under Wine, and compared byte for byte.
# Any difference in how libogg and libvorbis were compiled for Windows (their flags above all) shows here.
#   pcm_identity_test.sh LINUX_PROBE WINDOWS_PROBE WORK_FOLDER EMULATOR...
set -euo pipefail
linux_probe=$1 windows_probe=$2 work=$3
shift 3
emulator=("$@")
rm -rf "$work"
mkdir -p "$work"

# channels rate frames serial: one row per layout the decoder treats apart (mono, coupled stereo, the 5.1
# mapping), at the usual rates, several seconds long so that every block size and many frames are decoded.
cases=(
  "1 22050 66150 1"
  "1 44100 132300 2"
  "2 44100 264600 3"
  "2 48000 144000 4"
  "2 32000 1000 5"
  "6 44100 88200 6"
)
failures=0
compare() {  # compare NAME: the decodes of NAME.ogg by both probes
  local name=$1
  "$linux_probe" decode "$work/$name.ogg" "$work/$name.linux.pcm"
  "${emulator[@]}" "$windows_probe" decode "$work/$name.ogg" "$work/$name.windows.pcm"
  if cmp -s "$work/$name.linux.pcm" "$work/$name.windows.pcm"; then
    echo "same PCM: $name ($(stat -c %s "$work/$name.linux.pcm") bytes)"
  else
    echo "DIFFERENT PCM: $name: $(cmp -l "$work/$name.linux.pcm" "$work/$name.windows.pcm" 2>/dev/null | wc -l) of" \
         "$(stat -c %s "$work/$name.linux.pcm") bytes differ" \
         "(Windows side $(stat -c %s "$work/$name.windows.pcm") bytes)"
    failures=$((failures + 1))
  fi
}
for row in "${cases[@]}"; do
  read -r channels rate frames serial <<<"$row"
  name="tone-${channels}ch-${rate}-${frames}"
  "$linux_probe" encode "$channels" "$rate" "$frames" "$serial" "$work/$name.ogg"
  compare "$name"
done
# A chain whose second link has another layout: vorbisfile sets up its decoder anew in the middle.
"$linux_probe" chain "$work/tone-1ch-22050-66150.ogg" "$work/tone-2ch-44100-264600.ogg" "$work/chain.ogg"
compare chain

[ "$failures" -eq 0 ] || { echo "$failures of $((${#cases[@]} + 1)) streams decode differently" >&2; exit 1; }
rm -rf "$work"
