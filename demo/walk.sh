# The demo's walk, sourced by scripts/demo in the folder of the sample files. Each step
# says what runs, runs SorvaneTool (answered by a person at a terminal, else by the
# scripted answers given before "--"), then says what changed and where.

# The scripted answers of the two PIN steps: the mode, then the PIN typed without echo.
pin_answers=('wait:Enter the PIN' 'pick:1 []' 'wait:not shown' "type:$demo_pin" 'wait:[****' 'enter')
mode_answers=('pick:Anyone with the PIN' 'wait:(*) Anyone with the PIN' 'enter'
  'wait:Enter a PIN' 'pick:1 []' 'wait:not shown' "type:$demo_pin" 'wait:[****' 'enter'
  'wait:SV-TDF container created')
export_answers=('wait:<Export>' 'enter' "${mode_answers[@]}")

step "Classify" "classify report.docx budget.xlsx notice.pdf: one dialog for the three files; choose RESTRICTED, release to ALPHA"
tool 'pick:RESTRICTED' 'wait:(*) RESTRICTED' 'pick:of 2 ticked)' 'pick:ALPHA' 'wait:[x] ALPHA' \
  'enter' 'wait:RESTRICTED REL TO ALPHA' 'enter' 'wait:Classified:' \
  -- classify report.docx budget.xlsx notice.pdf
for f in report.docx budget.xlsx notice.pdf; do
  m=$(marking_of "$f")
  say "    $files/$f now stores $m"
  [ "$m" != unclassified ] || { say "demo: $f was not classified"; exit 1; }
done

step "Show" "show the three files: the classification each stores, in words"
tool 'wait:notice.pdf' -- show report.docx budget.xlsx notice.pdf

step "Export" "export report.docx into a container protected by a PIN (typed without echo)"
tool "${export_answers[@]}" -- export report.docx
[ -f report.docx.tdf ] || { say "demo: report.docx.tdf was not written"; exit 1; }
say "    container $files/report.docx.tdf: $(unzip -Z1 report.docx.tdf | tr '\n' ' ')"

step "Extract" "copy the container into received/ and extract the original file there"
mkdir -p "$dir/received"
cp report.docx.tdf "$dir/received/"
tool "${pin_answers[@]}" 'wait:Original file exported' -- extract "$dir/received/report.docx.tdf"
say "    extracted $dir/received/report.docx ($(cmp -s report.docx "$dir/received/report.docx" && echo "the same bytes as the classified original" || echo "DIFFERENT from the original"))"

step "Show the extracted file"
tool 'wait:report.docx' -- show "$dir/received/report.docx"

step "Clear" "clear budget.xlsx: its marking is removed"
tool 'pick:Yes' 'wait:Classification cleared' -- clear budget.xlsx
say "    $files/budget.xlsx now stores $(marking_of budget.xlsx)"

step "Show the cleared file"
tool 'wait:budget.xlsx' -- show budget.xlsx

step "Open"
if [ $with_open -eq 1 ]; then
  source "$top/demo/open.sh"
elif [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -n "$(xdg-mime query default text/plain 2>/dev/null)" ]; then
  say "    open notes.txt.tdf: the copy opens in your text editor; save a change, close it, then press Ctrl+C here"
  tool 'wait:NOTHING' -- export notes.txt
  tool -- open notes.txt.tdf
else
  say "    skipped: \"open\" hands the working copy to the program associated with its type, and this session has no display or no program for text files"
fi

source "$top/demo/office.sh"
source "$top/demo/outlook.sh"
