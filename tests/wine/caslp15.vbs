' A script host against an emulated CAS-LP v.1.5 scale on COMn. Phase "goods": the goods that
' another host loaded read back through ReadWare and WareRec, a copy written under another PLU and
' read back, a message, the weight and the status. Phase "failures": each failure's Err.Number and
' Err.Description. Expected texts come from a UTF-16 file. Exits with the number of failed checks.
'   cscript caslp15.vbs <texts file> <port number> goods|failures
Option Explicit
Dim fso, texts, failures, obj, v, rec, g, t0
Set fso = CreateObject("Scripting.FileSystemObject")
Set texts = CreateObject("Scripting.Dictionary")
failures = 0

Sub LoadTexts(path)
  Dim f, line, p
  Set f = fso.OpenTextFile(path, 1, False, -1)
  Do While Not f.AtEndOfStream
    line = f.ReadLine
    p = InStr(line, "=")
    If p > 0 Then texts.Add Left(line, p - 1), Mid(line, p + 1)
  Loop
  f.Close
End Sub

Sub Check(ok, what)
  If Not ok Then
    failures = failures + 1
    WScript.Echo "FAILED: " & what
  End If
End Sub

' The WareRec byte array, read value by value as its format lays them out.
Dim bytes, at
Function NextByte()
  NextByte = AscB(MidB(bytes, at, 1))
  at = at + 1
End Function
Function Little(count)
  Dim i, value
  value = 0
  For i = 0 To count - 1 : value = value + NextByte() * (256 ^ i) : Next
  Little = value
End Function
Function ReadInteger()
  Dim tag, value
  tag = NextByte()
  If tag = 2 Then
    value = Little(1) : If value >= 128 Then value = value - 256
  ElseIf tag = 3 Then
    value = Little(2) : If value >= 32768 Then value = value - 65536
  ElseIf tag = 4 Then
    value = Little(4) : If value >= 2147483648 Then value = value - 4294967296
  Else
    Err.Raise 5, , "integer tag " & tag
  End If
  ReadInteger = value
End Function
Function ReadFloat()
  Dim tag, s(7), i, m, e
  tag = NextByte()
  If tag <> 5 Then Err.Raise 5, , "floating tag " & tag
  For i = 0 To 7 : s(i) = NextByte() : Next
  e = Little(2)
  m = 0
  For i = 7 To 0 Step -1 : m = m * 256 + s(i) : Next
  If m = 0 Then
    ReadFloat = 0
  Else
    m = m * 2 ^ ((e And 32767) - 16383 - 63)
    If e >= 32768 Then m = -m
    ReadFloat = m
  End If
End Function
Function ReadText()
  Dim tag, n, i, c, c2, c3, s
  tag = NextByte()
  If tag = 6 Then
    n = Little(1)
  ElseIf tag = 12 Or tag = 20 Then
    n = Little(4)
  Else
    Err.Raise 5, , "text tag " & tag
  End If
  s = "" : i = 0
  Do While i < n
    c = NextByte() : i = i + 1
    If tag = 20 And c >= 224 Then
      c2 = NextByte() : c3 = NextByte() : i = i + 2
      c = (c And 15) * 4096 + (c2 And 63) * 64 + (c3 And 63)
    ElseIf tag = 20 And c >= 192 Then
      c2 = NextByte() : i = i + 1
      c = (c And 31) * 64 + (c2 And 63)
    End If
    s = s & ChrW(c)
  Loop
  ReadText = s
End Function
' The leading values of a goods record, up to its names.
Function Goods(wareRec)
  Dim d
  Set d = CreateObject("Scripting.Dictionary")
  bytes = wareRec : at = 1
  d("Model") = ReadInteger() : d("PLU") = ReadInteger() : d("PackageType") = ReadInteger()
  d("ShelfLife") = ReadInteger() : d("GroupCode") = ReadInteger() : d("MessageNumber") = ReadInteger()
  d("ItemCode") = ReadInteger() : d("Tare") = ReadFloat() : d("Price") = ReadFloat()
  d("Name1") = ReadText() : d("Name2") = ReadText()
  Set Goods = d
End Function

Sub CheckGoods(plu, key)
  Dim want
  want = Split(texts(key), "|")
  Err.Clear
  obj.PLU = plu
  Check Err.Number = 0, "PLU put " & plu & ": " & Hex(Err.Number)
  Err.Clear
  obj.ReadWare v
  Check Err.Number = 0, "ReadWare " & plu & ": " & Hex(Err.Number) & " " & Err.Description
  Err.Clear
  rec = obj.WareRec
  Check VarType(rec) = vbArray + vbByte, "WareRec type " & VarType(rec)
  Set g = Goods(rec)
  Check Err.Number = 0, plu & " WareRec read: " & Err.Description
  Err.Clear
  Check g("PLU") = plu, "PLU " & g("PLU")
  Check g("ItemCode") = CLng(want(0)), plu & " ItemCode " & g("ItemCode")
  Check g("Name1") = want(1), plu & " Name1"
  Check g("Name2") = want(2), plu & " Name2"
  Check g("Price") = CDbl(want(3)) / 100, plu & " Price " & g("Price")
  Check g("Tare") = CDbl(want(4)) / 1000, plu & " Tare " & g("Tare")
  Check g("ShelfLife") = CLng(want(5)), plu & " ShelfLife " & g("ShelfLife")
  Check g("GroupCode") = CLng(want(6)), plu & " GroupCode " & g("GroupCode")
  Check g("MessageNumber") = CLng(want(7)), plu & " MessageNumber " & g("MessageNumber")
  Check Err.Number = 0, plu & " checks: " & Err.Description
  Err.Clear
End Sub

Sub CheckError(number, key, what)
  Check Err.Number = number, what & ": Err.Number " & Hex(Err.Number)
  Check Left(Err.Description, Len(texts(key))) = texts(key), what & ": Err.Description"
  Err.Clear
End Sub

LoadTexts WScript.Arguments(0)
Set obj = CreateObject("VNKM.VNKM80")
obj.Model = 0
obj.PortNumber = CLng(WScript.Arguments(1))
On Error Resume Next
obj.DeviceEnabled = True
Check Err.Number = 0, "DeviceEnabled: " & Hex(Err.Number) & " " & Err.Description
Err.Clear

If WScript.Arguments(2) = "goods" Then
  obj.GetStatus v : Check Err.Number = 0, "GetStatus " & Hex(Err.Number)
  Err.Clear
  CheckGoods 1, "Goods1"
  CheckGoods 2, "Goods2"
  CheckGoods 258, "Goods258"
  ' A copy of PLU 2 under PLU 77: the WareRec put back, then the PLU changed.
  obj.PLU = 2 : obj.ReadWare v
  rec = obj.WareRec
  obj.WareRec = rec
  obj.PLU = 77
  Err.Clear
  obj.WriteWare v : Check Err.Number = 0, "WriteWare 77 " & Hex(Err.Number) & " " & Err.Description
  Err.Clear
  CheckGoods 77, "Goods2"
  ' The message: eight lines reach the scale, the caller checks them there.
  obj.MessageNumber = 5
  obj.MessageData(1) = texts("Message1")
  obj.MessageData(2) = "VBScript"
  Err.Clear
  obj.WriteMessage v : Check Err.Number = 0, "WriteMessage " & Hex(Err.Number) & " " & Err.Description
  Err.Clear
  Err.Clear
  obj.ReadWeight v : Check Err.Number = 0, "ReadWeight " & Hex(Err.Number)
  Err.Clear
  Check obj.Weight = 1.234 And obj.UnitPrice = 749 And obj.TotalPrice = 924.27, _
    "Weight " & obj.Weight & " " & obj.UnitPrice & " " & obj.TotalPrice
  ' PLU 70000 does not fit: refused before the scale hears of it.
  obj.PLU = 70000
  Err.Clear
  obj.WriteWare v : CheckError &H800417E6, "PluOutOfRange", "WriteWare 70000"
Else
  ' The scale keeps silent at the first handshake, then echoes a wrong PLU.
  t0 = Timer
  obj.GetStatus v : CheckError &H80041001, "NoLink", "GetStatus, no handshake"
  Check Timer - t0 < 5, "GetStatus ended within its time-out: " & (Timer - t0)
  obj.PLU = 3
  obj.WriteWare v : CheckError &H800417D1, "BadPlu", "WriteWare, wrong echo"
  ' The line goes away: never a success.
  obj.ReadWeight v : CheckError &H80041001, "NoLink", "ReadWeight, hang-up"
End If
Set obj = Nothing
WScript.Echo "caslp15.vbs: done, " & failures & " failed"
WScript.Quit failures
