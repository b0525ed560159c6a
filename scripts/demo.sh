#!/usr/bin/env bash
# The main job: installs what is needed, builds the optimised programs, lays out a demo
# machine root (demo/machine, or $PLATFORM_ROOT) with the installation's values and runs
# the system on the embedded defaults.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
build="$here/build/release"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# cache hits across clones in other folders
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
# the demo machine is laid out anew on every run (a machine root given in PLATFORM_ROOT is
# used as it stands)
if [ -z "${PLATFORM_ROOT:-}" ]; then
  rm -rf "$here/demo/machine"
  export PLATFORM_ROOT="$here/demo/machine"
fi
export PLATFORM_ADMIN=1
data=()
[ -d "$here/data" ] && data=(--data "$here/data")
"$build/tools/orv-machine" install "${data[@]}" --ghostscript "$build/platform/kalm/kalmgs"
"$build/tools/orv-machine" start
# The main job: the sample PostScript document (a photographic page and a page of text
# and vector graphics) printed with the PPD the system generates for the sample Epson
# queue through "OrvantisMosaicor --nogui" into printer data (the PPD's "720x720dpi" is
# the 1440 x 720 dpi mode, on A4), then decoded
# into preview pictures, printed by the synthetic printer of the sample colour data with
# the drops the printer fires for the stream's dot-size byte (0x33: 12.5, 42 and 100 %).
# Each picture is the whole A4 sheet (827 x 1169 pixels at 100 dpi) with the printable
# area framed; the sample Epson prints from its left margin of 125 mil.
out="$here/demo"
mkdir -p "$out"
config="$PLATFORM_ROOT/ProgramData/Kalmoor/Orvantis"
"$build/tools/demo/orvantis-ppd" Epson_StylusPhoto1400 "$out/sample-epson.ppd"
"$build/mosaicor/app/OrvantisMosaicor" --nogui --stdin --stdout --ppdfile="$out/sample-epson.ppd" \
  --options="PageSize=A4 Resolution=720x720dpi" < "$here/data/samples/sample-job.ps" \
  > "$out/sample-job.prn"
"$build/tools/escp2/escp2-dots" --preview=100 --margins=125,125 "$out/sample-job.prn" "$out/sample-job-preview"
echo "printer data: $out/sample-job.prn; previews: $out/sample-job-preview-1.png, $out/sample-job-preview-2.png"
# The same document as a PDF (Ghostscript's pdfwrite), printed through the PDF render
# object: a PDF given as the job file is drawn by the PDF library, not by Ghostscript.
gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile="$out/sample-job.pdf" "$here/data/samples/sample-job.ps"
"$build/mosaicor/app/OrvantisMosaicor" --nogui --psfile="$out/sample-job.pdf" --stdout --ppdfile="$out/sample-epson.ppd" \
  --options="PageSize=A4 Resolution=720x720dpi" > "$out/sample-job-pdf.prn"
"$build/tools/escp2/escp2-dots" --preview=100 --margins=125,125 "$out/sample-job-pdf.prn" "$out/sample-job-pdf-preview"
echo "PDF job: $out/sample-job-pdf.prn; previews: $out/sample-job-pdf-preview-1.png, $out/sample-job-pdf-preview-2.png"
# Pictures of the Mosaicor's window forms (the main window with sample rows in its
# source list, the five dialogs, the progress window, the screen-printing test page, the
# print-settings form and each of its tiles), of the configuration program's utilities,
# alignment-step and page-size dialogs (form-toolbox.png, form-toolbox2.png,
# form-window_pagesize.png) and of both rulers, drawn on an X server of their own with the
# forms' font map, for a person to look at.
FONTCONFIG_FILE="$here/data/fonts/orvantis-fonts.conf" xvfb-run -a -s "-screen 0 1600x1000x24" \
  "$build/tools/formshots/formshots" "$out" > /dev/null
echo "window forms: $out/form-*.png; print-settings tiles: $out/config-*.png; rulers: $out/ruler-horizontal.png, $out/ruler-vertical.png"
# The same forms in the project's German translation (for review by a German speaker).
mkdir -p "$out/de"
LANG=de_DE.UTF-8 FONTCONFIG_FILE="$here/data/fonts/orvantis-fonts.conf" xvfb-run -a -s "-screen 0 1600x1000x24" \
  "$build/tools/formshots/formshots" "$out/de" > /dev/null
echo "window forms in German: $out/de/form-*.png"

# The Mosaicor's print action: the sample XML job file (both pages of the sample document
# side by side at half size and the photographic page turned below, on one A4 sheet)
# printed through the print job facade (printjob::print_layout) onto the image printer
# "Image Out" (driver Image_TIFF, 150 dpi): a TIFF of the sheet's printable area, shown as
# a PNG. The facade removes the XML job file after the print, so it prints a copy.
printf 'name=Image Out\ndriver=Image_TIFF_Orvantis14000009\nport=FILE:\n' > "$out/image-queue.txt"
if ! msg=$("$build/tools/orv-machine" printer "$out/image-queue.txt" 2>&1); then
  case "$msg" in *"'Image Out' exists"*) ;; *) echo "$msg" >&2; exit 1 ;; esac
fi
cp "$here/data/samples/sample-layout.xml" "$out/sample-layout-job.xml"
rm -f "$out/sample-layout.tif"
"$build/tools/demo/orvantis-layout" --psfile="$here/data/samples/sample-job.ps" --printer="Image Out" --queue=0009 \
  --options="PrinterDriver=Image_TIFF Resolution=150x150dpi" --output="$out/sample-layout.tif" \
  "$out/sample-layout-job.xml"
tifftopnm "$out/sample-layout.tif" 2>/dev/null | pnmtopng > "$out/sample-layout.png"
size=$(tiffinfo "$out/sample-layout.tif" 2>/dev/null | sed -n 's/.*Image Width: \([0-9]*\) Image Length: \([0-9]*\).*/\1 x \2/p')
echo "XML job file through the print job facade: $out/sample-layout.tif ($size pixels); picture: $out/sample-layout.png"
# The same road from the window: the Mosaicor's window started on the sample document for
# the image printer lays its two pages out as two A4 sheets; its Print button writes the
# window's XML job file, opens the print monitor and prints the sheets in the refine
# thread through the print job facade. The TIFF of the sheets stays beside a picture of
# the screen with the monitor at the end of the spooling.
rm -f "$out/window-print.tif"
FONTCONFIG_FILE="$here/data/fonts/orvantis-fonts.conf" xvfb-run -a -s "-screen 0 1600x1000x24" \
  "$build/tools/demo/orvantis-windowprint" --psfile="$here/data/samples/sample-job.ps" --printer="Image Out" \
  --queue=0009 --options="PrinterDriver=Image_TIFF Resolution=150x150dpi" --output="$out/window-print.tif" \
  --shot="$out/window-print.png" > "$out/window-print.log" 2>&1 ||
  { echo "the window's print failed, see $out/window-print.log" >&2; exit 1; }
pages=$(tiffinfo "$out/window-print.tif" 2>/dev/null | grep -c "Image Width")
echo "the window's print action: $out/window-print.tif ($pages sheets); the screen with its monitor: $out/window-print.png"

# The same print job in the window, its sheets laid out again 2-up, 4-up and in cells of
# three columns, with a picture of the window after each.
FONTCONFIG_FILE="$here/data/fonts/orvantis-fonts.conf" xvfb-run -a -s "-screen 0 1600x1000x24" \
  "$build/tools/demo/orvantis-layoutshot" --psfile="$here/data/samples/sample-job.ps" --printer="Image Out" \
  --queue=0009 --options="PrinterDriver=Image_TIFF Resolution=150x150dpi" \
  --shot="$out/window-layout" > "$out/window-layout.log" 2>&1 ||
  { echo "the window's relayouts failed, see $out/window-layout.log" >&2; exit 1; }
echo "the window's relayouts: $out/window-layout-2up.png, $out/window-layout-4up.png, $out/window-layout-cells.png"

# The whole road, as an application prints: the sample queue on the emulated spooler (the
# generated PPD as its PostScript driver's data file, the language monitor above the port
# monitor's file port KALMFILE), the spooler service and the job watcher of this account.
# orv-psprint prints the sample document through the queue's PostScript driver (the PPD's
# defaults, A4 at 1440 x 720 dpi and the preview off set in the job's DEVMODE); the spooler
# hands it to langwatch, the job pipe carries it to OrvantisWatch, which runs
# "OrvantisMosaicor --nogui"; its printer data come back as a raw job to the queue and
# reach the file port.
install="$PLATFORM_ROOT/Program Files/Kalmoor/Orvantis"
drivers="$PLATFORM_ROOT/Windows/System32/spool/drivers/x64/3"
ln -sf "$build/mosaicor/app/OrvantisMosaicor" "$install/OrvantisMosaicor"
mkdir -p "$drivers"
cp "$out/sample-epson.ppd" "$drivers/Orvantis00010001.ppd"
# the driver's user-interface plug-in, named by the driver's OEM file
cp "$build/drvpanel/drvpanel.dll" "$build/drvpanel/drvpanel.dll.version" "$drivers/"
printf '[OEMFiles]\r\nOEMConfigFile1=drvpanel.dll\r\n' > "$drivers/drvrender.ini"
"$build/tools/orv-machine" monitor "Kalmoor Language Monitor V010" "$build/monitors/langwatch.dll"
"$build/tools/orv-machine" monitor "Kalmoor Port Monitor" "$build/monitors/nullsink.dll"
printf 'name=Sample\ndriver=Epson_StylusPhoto1400_Orvantis00010001\nport=KALMFILE\ndata_file=Orvantis00010001.ppd\ndependent_files=drvrender.ini,drvpanel.dll\nmonitor=Kalmoor Language Monitor V010\n' \
  > "$out/sample-queue.txt"
if ! msg=$("$build/tools/orv-machine" printer "$out/sample-queue.txt" 2>&1); then
  case "$msg" in *"'Sample' exists"*) ;; *) echo "$msg" >&2; exit 1 ;; esac
fi
# The print-settings dialog on the sample queue's configuration, every category open, in
# a panel as the Mosaicor's window holds it, for a person to look at.
FONTCONFIG_FILE="$here/data/fonts/orvantis-fonts.conf" xvfb-run -a -s "-screen 0 1600x1000x24" \
  "$build/tools/formshots/formshots" --settings Sample "$out" > /dev/null
echo "the print-settings dialog on the sample queue: $out/print-settings.png"
# The Mosaicor's window started on the sample job for the sample queue, on an X server of
# its own; a picture of the window once the job's pages are in, for a person to look at.
# The window stays open until it is ended from outside.
FONTCONFIG_FILE="$here/data/fonts/orvantis-fonts.conf" xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
  "$1" --printer=Sample --psfile="$2" --ppdfile="$3" --options="PageSize=A4 Resolution=720x720dpi" \
    > "$4/window-run.log" 2>&1 &
  window=$!
  sleep 15
  import -window root "$4/window-sample-job.png"
  kill $window; wait $window 2>/dev/null || true' window "$build/mosaicor/app/OrvantisMosaicor" \
  "$here/data/samples/sample-job.ps" "$out/sample-epson.ppd" "$out"
echo "the window on the sample job: $out/window-sample-job.png"
# A sheet with a picture placed on it, turned by a quarter, cropped at its top and selected
# with its handles, between the rulers and inside the shaded margins, for a person to look at.
FONTCONFIG_FILE="$here/data/fonts/orvantis-fonts.conf" xvfb-run -a -s "-screen 0 1600x1000x24" \
  "$build/tools/demo/orvantis-sceneshot" "$out/window-scene.png" > "$out/window-scene.log" 2>&1
echo "a sheet with a selected, cropped, turned object and its rulers: $out/window-scene.png"
"$build/platform/spoolsvc/spoolsvc" stop >/dev/null 2>&1 || true
"$build/platform/spoolsvc/spoolsvc" start
watcher_log="$config/log/orvantis_watch.log"
rm -f "$watcher_log"
"$build/watcher/OrvantisWatch" &
watcher=$!
trap 'kill $watcher 2>/dev/null || true; "$build/platform/spoolsvc/spoolsvc" stop >/dev/null 2>&1 || true' EXIT
sleep 1
port=$(find "$PLATFORM_ROOT" -type d -name KALMFILE -print -quit 2>/dev/null || true)
[ -n "$port" ] && rm -f "$port"/Sample_*.prn
road=(--option kalmPreview=0 --option PageSize=A4 --option Resolution=720x720dpi)
"$build/platform/psprint/orv-psprint" "${road[@]}" --title sample-job Sample "$here/data/samples/sample-job.ps" >/dev/null
# the watcher has finished when its Mosaicor has spooled the printer data
for _ in $(seq 1 600); do grep -q "InstanceThread exitting" "$watcher_log" 2>/dev/null && break; sleep 1; done
grep -q "filter::send_eof_data: result 0" "$watcher_log" || { echo "the watcher's Mosaicor run failed, see $watcher_log" >&2; exit 1; }
"$build/tools/orv-machine" wait-idle Sample
port=$(find "$PLATFORM_ROOT" -type d -name KALMFILE -print -quit)
printed=$(find "$port" -name 'Sample_*.prn' -size +0 -print -quit)
cp "$printed" "$out/sample-job-road.prn"
"$build/tools/escp2/escp2-dots" --preview=100 --margins=125,125 "$out/sample-job-road.prn" "$out/sample-job-road-preview"
cmp -s "$out/sample-job-road.prn" "$out/sample-job.prn" && same="the same bytes as the direct print" || same="NOT the bytes of the direct print"
echo "application print through the watcher: $out/sample-job-road.prn ($same); previews: $out/sample-job-road-preview-1.png, -2.png"
# The same with the watcher stopped: langwatch renders the job inside the spooler through
# the renderer fallback ("OrvantisMosaicor --nogui --stdin --stdout") and streams the
# printer data to the port.
kill $watcher
wait $watcher 2>/dev/null || true
rm -f "$port"/Sample_*.prn
"$build/platform/psprint/orv-psprint" "${road[@]}" --title sample-fallback Sample "$here/data/samples/sample-job.ps" >/dev/null
"$build/tools/orv-machine" wait-idle Sample
cp "$(find "$port" -name 'Sample_sample-fallback_*.prn' -print -quit)" "$out/sample-job-fallback.prn"
"$build/tools/escp2/escp2-dots" --preview=100 --margins=125,125 "$out/sample-job-fallback.prn" "$out/sample-job-fallback-preview"
cmp -s "$out/sample-job-fallback.prn" "$out/sample-job.prn" && same="the same bytes as the direct print" || same="NOT the bytes of the direct print"
echo "application print through the renderer fallback: $out/sample-job-fallback.prn ($same); previews: $out/sample-job-fallback-preview-1.png, -2.png"

# Pictures of the sample queue's driver property pages as its user-interface plug-in fills
# them: the pages of the document sheet (the ink counters of the prints above on the
# consumption page) and the information page of the printer's properties.
QT_QPA_PLATFORM=offscreen FONTCONFIG_FILE="$here/data/fonts/orvantis-fonts.conf" \
  "$build/tools/sheetshots/sheetshots" Sample "$out" > /dev/null
echo "driver property pages: $out/sheet-*.png"

# The configuration program's main window under Xvfb with three printers: the sample queue
# and two more of the sample Epson's driver on the file port, each a configuration of its own.
n=1
for name in "Studio Photo" "Proof Print"; do
  n=$((n + 1))
  cp "$out/sample-epson.ppd" "$drivers/Orvantis0001000$n.ppd"
  printf 'name=%s\ndriver=Epson_StylusPhoto1400_Orvantis0001000%d\nport=KALMFILE\ndata_file=Orvantis0001000%d.ppd\n' \
    "$name" "$n" "$n" > "$out/config-queue-$n.txt"
  if ! msg=$("$build/tools/orv-machine" printer "$out/config-queue-$n.txt" 2>&1); then
    case "$msg" in *"exists"*) ;; *) echo "$msg" >&2; exit 1 ;; esac
  fi
done
shot="$out/configtool-main-window.png"
rm -f "$shot"
# the screen is grabbed once the window shows (more than the one colour of the empty screen)
xvfb-run -a -s "-screen 0 800x600x24" bash -c '
  "$0" & pid=$!
  for _ in $(seq 1 60); do
    sleep 0.5
    xwd -root -silent | convert xwd:- png:"$1.screen"
    [ "$(convert "$1.screen" -format %k info:)" -gt 1 ] && break
  done
  sleep 0.5
  xwd -root -silent | convert xwd:- -trim +repage "$1"
  rm -f "$1.screen"
  kill $pid; wait $pid 2>/dev/null || true' "$build/configtool/OrvantisConfig" "$shot"
echo "configuration program's main window with three printers: $shot"
# The printer wizard's pages 0 to 5 on the same machine (nothing is installed: the last two
# pages are those of a plain account's update, which the background service would apply).
FONTCONFIG_FILE="$here/data/fonts/orvantis-fonts.conf" xvfb-run -a -s "-screen 0 1200x900x24" \
  "$build/tools/demo/orvantis-wizardshots" "$out" > /dev/null
echo "printer wizard: $out/wizard-page-0.png to wizard-page-5.png"

# The Mosaicor's window started without a print job, once on the sample queue and once on
# an HP OfficeJet Pro 8600 queue: each picture shows that printer's print-settings panel
# (the choices it offers; a single feed, tray or cartridge is not shown) and the
# print-settings dock with its presets, for a person to look at.
printf 'name=Office Jet\ndriver=HP_OfficeJetPro8600_Orvantis86000005\nport=KALMFILE\n' > "$out/panel-queue.txt"
if ! msg=$("$build/tools/orv-machine" printer "$out/panel-queue.txt" 2>&1); then
  case "$msg" in *"exists"*) ;; *) echo "$msg" >&2; exit 1 ;; esac
fi
FONTCONFIG_FILE="$here/data/fonts/orvantis-fonts.conf" xvfb-run -a -s "-screen 0 1600x1000x24" \
  "$build/tools/demo/orvantis-panelshot" --printer=Sample --shot="$out/panel-sample.png" \
  --printer="Office Jet" --shot="$out/panel-office-jet.png" > "$out/panel-shots.log" 2>&1
echo "the print-settings panel of two printers: $out/panel-sample.png, $out/panel-office-jet.png"

# The configuration program's profile dialogs on the sample queue, drawn on an X server of
# their own for a person to look at: both tabs of the profile list, the chart form, the
# measuring device's dialog, the three pages of the new-profile wizard and the four steps
# of the import wizard on the sample profile file. The sample user paper (a fine-art paper
# of the sample Epson) goes into a machine without a profile list; the dialogs write nothing.
if [ ! -e "$config/profiles.lst" ]; then
  sed -e 's/^Printer="Epson Stylus Photo 1400"/Printer="Epson_StylusPhoto1400"/' -e '/^Config=/d' \
    "$here/data/samples/userprofile/profiles.lst" > "$config/profiles.lst"
  cp "$here/data/samples/userprofile/Fine_Art_Rag_1000.qvr" "$config/"
fi
FONTCONFIG_FILE="$here/data/fonts/orvantis-fonts.conf" xvfb-run -a -s "-screen 0 1600x1000x24" \
  "$build/tools/profileshots/profileshots" Sample "$here/data/samples/userprofile/Fine_Art_Rag_1000.qvr" "$out" > /dev/null
echo "profile dialogs: $out/profiles-*.png, $out/newprofile-*.png, $out/addprofile-*.png"
