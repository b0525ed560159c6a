#!/usr/bin/env bash
# Remakes the colour data of every sample printer (data/colors and the oem add-on
# folder) from the synthetic printers of tools/qvmgen/ink_model.h: measured patch data
# for the printers with inks, finished grids for the black-only and RGB tables. It reads
# the descriptions' papers and print modes, so it is rerun after a description changes.
#   make_samples.sh [path/to/orv-qvmgen]
# Without a generator it builds one (build/tools, optimised).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
gen=${1:-}
if [ -z "$gen" ]; then
  . "$here/tools/qvmgen/build_tool.sh"
  gen=$(build_tool orv-qvmgen qvmgen)
fi
mkdir -p "$here/data/colors"
p="$here/data/printers"
c="$here/data/colors"
# The Epson's ink limits (total, light inks, black start, colour under black, in per cent):
# photo papers take the 260 % the description gives its profiles; matte paper bleeds
# sooner (240 %), plain paper and discs cockle and smear above 200 %. Light inks stop
# at half coverage, where the dark inks print the same density with fewer drops; black
# starts at mid-grey (black generation from 50 %, not 75 %, which spares the colour inks
# of the mid-tones) and full black carries 40 % colour ink (about 190 % in all),
# enough for a black within a few L* of the deepest the inks reach.
"$gen" --description "$p/Epson_StylusPhoto1400.qvp" --matchtable STP1400_6C --channels k,c,m,y,c2,m2 \
       --limits '*=260,50,50,40' --limits Matte=240,50,50,40 --limits Plain=200,50,50,40 --limits Disc=200,50,50,40 \
       --out "$c/STP1400_6C.qvm"
"$gen" --description "$p/HP_OfficeJetPro8600.qvp" --matchtable OJ8600_CMYK --channels k,c,m,y --out "$c/OJ8600_CMYK.qvm"
"$gen" --description "$p/HP_OfficeJetPro8600.qvp" --matchtable OJ8600_K --channels k --size 11 --out "$c/OJ8600_K.qvm"
# the descriptions of Windows printers' own drivers name IMG's "plain_paper"
"$gen" --description "$p/Image_TIFF.qvp" --matchtable IMG --channels r,g,b --size 17 --paper plain_paper \
       --out "$c/IMG.qvm"
"$gen" --description "$p/Image_VASXP.qvp" --matchtable VASXP_CMYK --channels k,c,m,y --out "$c/VASXP_CMYK.qvm"
"$gen" --description "$p/Canon_S900.qvp" --matchtable S900_6C --channels k,c,c2,m,m2,y --out "$c/S900_6C.qvm"
"$gen" --description "$p/Canon_S200.qvp" --matchtable S200_CMYK --channels k,c,m,y --bits 1 --out "$c/S200_CMYK.qvm"
"$gen" --description "$p/Canon_i320.qvp" --matchtable I320_CMYK --channels k,c,m,y --bits 1 --out "$c/I320_CMYK.qvm"
"$gen" --description "$here/data/oem/acme/Acme_Proofer100.qvp" --matchtable ACME_RGB --channels r,g,b --size 17 \
       --out "$here/data/oem/acme/ACME_RGB.qvm"
"$gen" --description "$p/Canon_imagePROGRAF_PRO1000.qvp" --matchtable PRO1000_RGB --channels r,g,b --size 17 \
       --out "$c/PRO1000_RGB.qvm"
"$gen" --description "$p/Canon_SELPHY_CP1300.qvp" --matchtable CP1300_RGB --channels r,g,b --size 17 \
       --out "$c/CP1300_RGB.qvm"
"$gen" --description "$p/Generic_PostScriptColor.qvp" --matchtable PSCOLOR_RGB --channels r,g,b --size 17 \
       --out "$c/PSCOLOR_RGB.qvm"
"$gen" --description "$p/Generic_PostScriptColor.qvp" --matchtable PSCOLOR_CMYK --process k,c,m,y --size 17 --out "$c/PSCOLOR_CMYK.qvm"
"$gen" --description "$p/Generic_PostScriptColor.qvp" --matchtable PSCOLOR_K --channels k --size 11 --out "$c/PSCOLOR_K.qvm"
"$gen" --description "$p/Generic_PCLXLColor.qvp" --matchtable PCLXL_RGB --channels r,g,b --size 17 --out "$c/PCLXL_RGB.qvm"
"$gen" --description "$p/Generic_PCLXLColor.qvp" --matchtable PCLXL_K --channels k --size 11 --out "$c/PCLXL_K.qvm"
