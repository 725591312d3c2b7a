Attribute VB_Name = "Sample"
Option Explicit

' 売上表の合計を求める
Public Function SumSales(ByVal ws As Worksheet) As Currency
	Dim r As Long, total As Currency
	For r = 2 To ws.Cells(ws.Rows.Count, 1).End(xlUp).Row
		If ws.Cells(r, 3).Value > 0 And ws.Cells(r, 4).Value <> "" Then
			total = total + ws.Cells(r, 3).Value ' 税抜き金額
		End If
	Next r
	SumSales = total
End Function

Public Sub ShowTotal()
	MsgBox "合計: " & Format(SumSales(ActiveSheet), "#,##0") & " <円>", vbInformation, "Tom's & Jerry's"
End Sub
