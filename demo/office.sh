# The Office steps of the demo, sourced by demo/walk.sh after the tool's steps, in the
# folder of the sample files: Word, Excel and PowerPoint run by sorvane_office_host on
# the installation, each loading the add-in library as the application does. The
# library's forms are answered by a person at a terminal, else by the scripted answers
# given before "--".

office_host=$build/bin/sorvane_office_host
[ -x "$office_host" ] || { say "demo: $office_host was not built"; exit 1; }

# office ACTIONS... -- APP ARGS: runs the host program for APP with ARGS as tool runs
# SorvaneTool.
office() {
  answered sorvane_office_host "$office_host" "$in_pane" "$@"
}

# The files as the tool left them, before the walks change them: the container made
# from report.docx holds its bytes, and budget.xlsx is cleared.
mkdir -p "$dir/before-office"
cp report.docx budget.xlsx "$dir/before-office/"

step "Word" "Word opens report.docx: answer Yes to add the visible marking the tool left pending; a paragraph is typed; the Sorvane button: release to BRAVO too; save, close and open again"
office 'wait:Apply the Sorvane marking now?' 'pick:Yes' \
  'pick:of 2 ticked)' 'pick:BRAVO' 'wait:[x] BRAVO' 'enter' 'wait:RESTRICTED REL TO ALPHA, BRAVO' 'enter' \
  -- word report.docx

step "Show the file Word saved"
tool 'wait:report.docx' -- show report.docx

step "Excel" "Excel opens budget.xlsx, whose classification the tool cleared: answer Yes to remove what remains; the quick-select entry R marks it; save, close and open again"
office 'wait:Remove its remaining whole-document Sorvane markings too?' 'pick:Yes' -- excel budget.xlsx svQS2

step "PowerPoint" "PowerPoint makes deck.pptx: its new slide gets the default marking; the quick-select entry R marks it; save, close and open again"
office -- powerpoint deck.pptx svQS2
